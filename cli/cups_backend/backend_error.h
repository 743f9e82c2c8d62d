// How the backend reports to CUPS: the message lines on standard error (backend(7),
// filter(7)) and the failures that end a run with one of CUPS's exit codes.
#pragma once

#include <stdexcept>
#include <string>

namespace hcy::cups {

// The backend's exit codes as CUPS reads them.
enum BackendExit : int {
  kExitOk = 0,      // the job was relayed
  kExitFailed = 1,  // this job failed; the queue goes on with the next
  kExitStop = 4,    // the configuration fails every job: CUPS stops the queue
  kExitCancel = 5,  // the job was cancelled (by the UI program)
};

// A run that ends with `exitCode` after an "ERROR: <message>" line.
class BackendError : public std::runtime_error {
 public:
  BackendError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// One "<PREFIX>: <text>" line on standard error, flushed at once; line breaks inside
// `text` become blanks, so that CUPS reads it as the one message it is.
void ErrorLine(const std::string& text);
void InfoLine(const std::string& text);
void DebugLine(const std::string& text);
// A filter(7) line that is already formed ("ATTR: ...", "PAGE: ...").
void StatusLine(const std::string& line);

}  // namespace hcy::cups
