#include "ui/ui_arguments.h"

namespace hcy::ui {
namespace {

constexpr size_t kStampDigits = 17;
const WCHAR kPipePrefix[] = HCY_TEXT("\\\\.\\pipe\\");

bool IsDigit(WCHAR c) { return c >= HCY_TEXT('0') && c <= HCY_TEXT('9'); }

WCHAR Lower(WCHAR c) {
  return c >= HCY_TEXT('A') && c <= HCY_TEXT('Z') ? static_cast<WCHAR>(c - HCY_TEXT('A') + HCY_TEXT('a')) : c;
}

bool StartsWithNoCase(const WideText& text, const WCHAR* prefix) {
  size_t i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= text.size() || Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// The stamp of a pipe name "\\.\pipe\<name>-<17 digits>", or empty when it has none.
WideText PipeStamp(const WideText& pipe) {
  const size_t prefixLength = sizeof kPipePrefix / sizeof kPipePrefix[0] - 1;
  if (!StartsWithNoCase(pipe, kPipePrefix)) return HCY_TEXT("");
  if (pipe.size() < prefixLength + 1 + 1 + kStampDigits) return HCY_TEXT("");
  size_t stampStart = pipe.size() - kStampDigits;
  if (pipe[stampStart - 1] != HCY_TEXT('-')) return HCY_TEXT("");
  for (size_t i = stampStart; i < pipe.size(); ++i) {
    if (!IsDigit(pipe[i])) return HCY_TEXT("");
  }
  for (size_t i = prefixLength; i < stampStart; ++i) {
    if (pipe[i] == HCY_TEXT('\\') || pipe[i] == HCY_TEXT('/')) return HCY_TEXT("");
  }
  return pipe.substr(stampStart);
}

bool ParseJobId(const WideText& text, DWORD* jobId) {
  if (text.empty() || text.size() > 10) return false;
  ULONGLONG value = 0;
  for (WCHAR c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<ULONGLONG>(c - HCY_TEXT('0'));
  }
  if (value > 0xFFFFFFFFull) return false;
  *jobId = static_cast<DWORD>(value);
  return true;
}

bool IsHelp(const WideText& text) {
  return text == HCY_TEXT("--help") || text == HCY_TEXT("-h") || text == HCY_TEXT("/?");
}

}  // namespace

ArgumentsVerdict ParseUiArguments(int argc, const LPWSTR* argv, UiArguments* arguments, std::string* problem) {
  if (argc == 2 && argv[1] != nullptr && IsHelp(argv[1])) return ArgumentsVerdict::Help;
  if (argc != 6 || argv == nullptr) {
    *problem = "expected 5 arguments, got " + std::to_string(argc > 0 ? argc - 1 : 0);
    return ArgumentsVerdict::Invalid;
  }
  UiArguments parsed;
  parsed.pipeName = argv[1];
  parsed.readyName = argv[2];
  parsed.cancelName = argv[3];
  parsed.dataFolder = argv[4];
  parsed.stamp = PipeStamp(parsed.pipeName);
  if (parsed.stamp.empty()) {
    *problem = "argument 1 is not a pipe name \\\\.\\pipe\\NAME-<17 digits>";
    return ArgumentsVerdict::Invalid;
  }
  if (parsed.readyName.empty() || parsed.cancelName.empty()) {
    *problem = "the Ready and Cancel mutex names (arguments 2 and 3) must not be empty";
    return ArgumentsVerdict::Invalid;
  }
  if (parsed.readyName == parsed.cancelName) {
    *problem = "the Ready and Cancel mutex names (arguments 2 and 3) must differ";
    return ArgumentsVerdict::Invalid;
  }
  if (!ParseJobId(argv[5], &parsed.jobId)) {
    *problem = "argument 5 is not a job id (unsigned decimal, at most 4294967295)";
    return ArgumentsVerdict::Invalid;
  }
  *arguments = parsed;
  return ArgumentsVerdict::Valid;
}

const char* UiUsage() {
  return "Usage: zolMonitorUI.exe PIPE READY CANCEL \"DATA_FOLDER\" JOB_ID\n"
         "\n"
         "Receives one print job from the Halcyra port monitor, which starts this program\n"
         "on the printing user's desktop with these arguments:\n"
         "  PIPE         the job's pipe, \\\\.\\pipe\\WJXMonUI-<17-digit stamp>; this program serves it\n"
         "  READY        the Ready mutex; released once the pipe listens\n"
         "  CANCEL       the Cancel mutex; held for the whole job\n"
         "  DATA_FOLDER  the product data folder (empty: C:\\ProgramData\\Corvantis\\Halcyra)\n"
         "  JOB_ID       the spooler's job id\n"
         "\n"
         "The job is filed as DATA_FOLDER\\Jobs\\<stamp>-<job id>\\ with data.prn (the job's\n"
         "bytes) and job.json (job id, document, pages, outcome, bytes); the folder is\n"
         "readable by the printing user only. Each step is logged to\n"
         "DATA_FOLDER\\zolUI_YYYYMMDD.log.\n"
         "\n"
         "Exit status: 0 filed, 1 failed, 2 bad arguments, 3 another instance serves this job.\n";
}

}  // namespace hcy::ui
