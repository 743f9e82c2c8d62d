/*
 * Ties CupsdRunner to GoogleTest: the queue and job helpers turn a failed lpadmin or lp into a
 * failure of the running test and still return a value, so the caller decides whether to go on.
 */
#include "tests/cups/private_cupsd.h"

#include <gtest/gtest.h>
#include <stdio.h>

namespace hcy::test {

PrivateCupsd::PrivateCupsd(const std::string& halcyraRoot, bool tcp) : CupsdRunner(HALCYRA_PATH, halcyraRoot, tcp) {}

// This body runs before the base destructor, so the folder and its logs still exist when they are
// printed. made() is false when there was no folder to read from.
PrivateCupsd::~PrivateCupsd() {
  if (::testing::Test::HasFailure() && made()) {
    printf("The private cupsd's error_log (%s) ends:\n%s\n", errorLog().c_str(), ErrorLogTail().c_str());
    printf("Its last errors and warnings:\n%s\n", ErrorLogProblems().c_str());
  }
}

bool PrivateCupsd::AddQueue(const std::string& queue, const std::string& uri) const {
  ProgramResult added = AddQueueTool(queue, uri);
  EXPECT_EQ(added.exitCode, 0) << "lpadmin -p " << queue << " -v " << uri << ": " << added.out << added.err;
  return added.exitCode == 0;
}

int PrivateCupsd::Submit(const std::string& queue, const std::string& title, const std::string& file,
                         std::optional<unsigned> uid, std::string* out) const {
  ProgramResult submitted = Tool("lp", {"-d", queue, "-t", title, file}, uid);
  if (out) *out = submitted.out + submitted.err;
  int job = SubmittedJob(queue, submitted);
  if (job == 0) ADD_FAILURE() << "lp -d " << queue << " " << file << ": " << submitted.out << submitted.err;
  return job;
}

}  // namespace hcy::test
