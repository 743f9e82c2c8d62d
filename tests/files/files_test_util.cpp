#include "tests/files/files_test_util.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace hcy::test {

std::u16string DataPath(const std::u16string& name) { return u"C:\\ProgramData\\" + name; }

std::string HostDataPath(const TempMachineRoot& root, const std::string& name) {
  return root.At("drive_c/ProgramData/" + name);
}

HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool WriteWholeFile(const std::u16string& path, const std::string& content) {
  HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  return CloseHandle(file) && ok && written == content.size();
}

std::string ReadRest(HANDLE file) {
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  return content;
}

std::string ReadWholeFile(const std::u16string& path) {
  HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
  std::string content = ReadRest(file);
  CloseHandle(file);
  return content;
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

HoldingChild::HoldingChild(const std::u16string& path, DWORD access, DWORD share) {
  int ready[2], release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(ready[0]);
    close(release[1]);
    HANDLE file = Open(path, access, share, OPEN_EXISTING);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    (void)!write(ready[1], &error, sizeof error);
    char ignored;
    (void)!read(release[0], &ignored, 1);  // returns when the parent closes its end or dies
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  if (child_ > 0) {
    pollfd wait = {ready[0], POLLIN, 0};
    DWORD error = 0;
    if (poll(&wait, 1, 10000) == 1 && read(ready[0], &error, sizeof error) == sizeof error) openError_ = error;
  }
  close(ready[0]);
}

void HoldingChild::Reap() {
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (child_ > 0) {
    int status = 0;
    waitpid(child_, &status, 0);
  }
  child_ = -1;
}

void HoldingChild::Release() { Reap(); }

void HoldingChild::Kill() {
  if (child_ > 0) kill(child_, SIGKILL);
  Reap();
}

HoldingChild::~HoldingChild() { Kill(); }

}  // namespace hcy::test
