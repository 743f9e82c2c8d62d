// The rules a UI program must keep, judged from what the monitor saw of the check jobs.
#pragma once

#include <string>
#include <vector>

#include "cli/check_ui/job_steps.h"

namespace hcy::cli {

enum class Verdict { kPass, kFail, kNotChecked };

struct RuleVerdict {
  std::string rule;
  Verdict verdict = Verdict::kNotChecked;
  std::string reason;  // why it failed, or why it could not be checked; empty for a pass
};

// A rule fails when it fails in any job, passes when it passes in at least one job and
// fails in none, and is not checked when no job got as far as to show it. `printingUser` is
// the account the jobs ran as.
std::vector<RuleVerdict> JudgeRules(const std::vector<JobSteps>& jobs, const AccountId& printingUser);

const char* VerdictText(Verdict verdict);

}  // namespace hcy::cli
