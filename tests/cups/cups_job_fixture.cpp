#include "tests/cups/cups_job_fixture.h"

#include <cups/cups.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace hcy::test {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string PatternData(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t state = 2654435761u * (seed + 1);
  for (char& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

std::vector<CupsJob> JobsTitled(const PrivateCupsd& cupsd, const std::string& title) {
  std::vector<CupsJob> found;
  http_t* http = httpConnect2(cupsd.socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
  if (!http) return found;
  cups_job_t* jobs = nullptr;
  int count = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < count; ++i) {
    if (jobs[i].title && title == jobs[i].title) {
      found.push_back({jobs[i].id, jobs[i].state, jobs[i].user ? jobs[i].user : ""});
    }
  }
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return found;
}

void CupsJobTest::StartCupsd(bool tcp) {
  std::string reason = CupsSkipReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  // The UI program runs as the account that printed: the root must be reachable.
  fs::permissions(temp_.path(), fs::perms(0755));
  cupsd_ = std::make_unique<PrivateCupsd>(root_, tcp);
  ASSERT_EQ(cupsd_->failure(), "");
}

std::string CupsJobTest::JobFile(const std::string& name, const std::string& content) const {
  std::string path = temp_.At(name);
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, fs::perms(0644));
  return path;
}

std::string CupsJobTest::DataFolder() const { return root_ + "/drive_c/ProgramData/Corvantis/Halcyra"; }

std::string CupsJobTest::FiledFolder(const std::string& document) const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) {
    std::string record = ReadWhole(entry.path().string() + "/job.json");
    if (record.find("\"document\": \"" + document + "\"") != std::string::npos) return entry.path().string();
  }
  return "";
}

std::string CupsJobTest::FiledFolderOfCupsJob(int cupsJob, const std::string& queue) const {
  const std::string names = "\"cupsJob\": " + std::to_string(cupsJob) + ", \"cupsQueue\": \"" + queue + "\"";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) {
    if (ReadWhole(entry.path().string() + "/job.json").find(names) != std::string::npos) return entry.path().string();
  }
  return "";
}

void CupsJobTest::UseScriptedUi(const std::string& behaviour) const {
  const std::string install = root_ + "/drive_c/Program Files/Corvantis/Halcyra";
  fs::copy_file(SCRIPTED_UI_PATH, install + "/zolMonitorUI.exe", fs::copy_options::overwrite_existing);
  fs::permissions(install + "/zolMonitorUI.exe", fs::perms(0755));
  std::ofstream(install + "/behaviour") << behaviour;
  fs::permissions(install + "/behaviour", fs::perms(0644));
}

ProgramResult CupsJobTest::Halcyra(const std::vector<std::string>& args, int timeoutSeconds) const {
  std::vector<std::string> all = {"--root", root_};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(HALCYRA_PATH, all, {{"HALCYRA_ROOT", std::nullopt}}, timeoutSeconds);
}

}  // namespace hcy::test
