#include "tests/sync/child_process.h"

#if defined(_WIN32)
#include <gtest/gtest.h>

#include <string>
#else
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace hcy::test {

namespace {

struct RegisteredBody {
  const char* name;
  ChildBody body;
};

constexpr int kMaxBodies = 64;

struct BodyTable {
  RegisteredBody entries[kMaxBodies];
  int count;
};

// Filled by static initialisers of the test sources, so it must exist before any of them.
BodyTable& Bodies() {
  static BodyTable table = {};
  return table;
}

}  // namespace

bool RegisterChildBody(const char* name, ChildBody body) {
  BodyTable& table = Bodies();
  if (table.count < kMaxBodies) table.entries[table.count++] = {name, body};
  return true;
}

#if defined(_WIN32)

namespace {

constexpr int kChildGaveUp = 99;

const char* NameOf(ChildBody body) {
  BodyTable& table = Bodies();
  for (int i = 0; i < table.count; ++i) {
    if (table.entries[i].body == body) return table.entries[i].name;
  }
  return nullptr;
}

ChildBody BodyNamed(const std::string& name) {
  BodyTable& table = Bodies();
  for (int i = 0; i < table.count; ++i) {
    if (name == table.entries[i].name) return table.entries[i].body;
  }
  return nullptr;
}

const wchar_t kChildFlag[] = L"--hcy-child=";

// A child left waiting ends by itself. A named WINAPI function, as a thread's start must be
// (a lambda converts only to the default calling convention, which 32-bit Windows differs in).
DWORD WINAPI GiveUpLater(LPVOID) {
  Sleep(60'000);
  ExitProcess(kChildGaveUp);
}

// In a child, runs the body its command line names before any test, and ends the process
// with the body's result: "--hcy-child=NAME TO_PARENT FROM_PARENT PARENT_ID".
class ChildBodyRunner : public ::testing::Environment {
 public:
  void SetUp() override {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return;
    for (int i = 1; i + 3 < argc; ++i) {
      std::wstring flag = argv[i];
      if (flag.rfind(kChildFlag, 0) != 0) continue;
      std::string name;
      for (wchar_t c : flag.substr(sizeof kChildFlag / sizeof kChildFlag[0] - 1)) name += char(c);
      ChildChannel channel;
      channel.toParent = reinterpret_cast<HANDLE>(uintptr_t(std::stoull(argv[i + 1])));
      channel.fromParent = reinterpret_cast<HANDLE>(uintptr_t(std::stoull(argv[i + 2])));
      channel.parentId = DWORD(std::stoul(argv[i + 3]));
      LocalFree(argv);
      ChildBody body = BodyNamed(name);
      CreateThread(nullptr, 0, &GiveUpLater, nullptr, 0, nullptr);
      ExitProcess(body ? UINT(body(channel)) : kChildGaveUp);
    }
    LocalFree(argv);
  }
};

[[maybe_unused]] ::testing::Environment* const childRunner =
    ::testing::AddGlobalTestEnvironment(new ChildBodyRunner);

}  // namespace

void ChildChannel::Send(char message) const {
  DWORD written = 0;
  WriteFile(toParent, &message, 1, &written, nullptr);
}

char ChildChannel::Receive() const {
  char message = 0;
  DWORD got = 0;
  return ReadFile(fromParent, &message, 1, &got, nullptr) && got == 1 ? message : 0;
}

ChildProcess::ChildProcess(ChildBody body) {
  const char* name = NameOf(body);
  if (!name) return;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE downRead = nullptr, downWrite = nullptr, upRead = nullptr, upWrite = nullptr;
  if (!CreatePipe(&downRead, &downWrite, &inheritable, 0)) return;
  if (!CreatePipe(&upRead, &upWrite, &inheritable, 0)) {
    CloseHandle(downRead);
    CloseHandle(downWrite);
    return;
  }
  // The test's own ends stay in the test.
  SetHandleInformation(downWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(upRead, HANDLE_FLAG_INHERIT, 0);
  toChild_ = downWrite;
  fromChild_ = upRead;

  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  std::wstring line = L"\"" + self + L"\" " + kChildFlag;
  for (const char* c = name; *c; ++c) line += wchar_t(*c);
  line += L" " + std::to_wstring(uintptr_t(upWrite)) + L" " + std::to_wstring(uintptr_t(downRead)) + L" " +
          std::to_wstring(GetCurrentProcessId());
  // The child's test banner goes nowhere: the channel is its only voice.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    CloseHandle(info.hThread);
  }
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  CloseHandle(downRead);
  CloseHandle(upWrite);
}

ChildProcess::~ChildProcess() {
  if (process_) Kill();
  if (toChild_) CloseHandle(toChild_);
  if (fromChild_) CloseHandle(fromChild_);
}

bool ChildProcess::started() const { return process_ != nullptr; }

void ChildProcess::Send(char message) {
  DWORD written = 0;
  WriteFile(toChild_, &message, 1, &written, nullptr);
}

char ChildProcess::Receive() {
  const ULONGLONG deadline = GetTickCount64() + kAnswerMilliseconds;
  do {
    DWORD available = 0;
    if (!PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &available, nullptr)) return 0;
    if (available > 0) {
      char message = 0;
      DWORD got = 0;
      return ReadFile(fromChild_, &message, 1, &got, nullptr) && got == 1 ? message : 0;
    }
    Sleep(5);
  } while (GetTickCount64() < deadline);
  return 0;
}

int ChildProcess::Join() {
  if (!process_) return -1;
  if (WaitForSingleObject(process_, 30'000) != WAIT_OBJECT_0) TerminateProcess(process_, kChildGaveUp);
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  return int(code);
}

int ChildProcess::Kill() {
  if (!process_) return -1;
  TerminateProcess(process_, kKilledCode);
  return Join();
}

#else

void ChildChannel::Send(char message) const { (void)!write(toParent, &message, 1); }

char ChildChannel::Receive() const {
  char message = 0;
  return read(fromParent, &message, 1) == 1 ? message : 0;
}

ChildProcess::ChildProcess(ChildBody body) {
  int down[2];
  int up[2];
  if (pipe(down) != 0) return;
  if (pipe(up) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  DWORD parent = DWORD(getpid());
  pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    alarm(60);  // a child left waiting ends by itself
    _exit(body(ChildChannel{up[1], down[0], parent}));
  }
  close(down[0]);
  close(up[1]);
  toChild_ = down[1];
  fromChild_ = up[0];
  if (pid > 0) id_ = DWORD(pid);
}

ChildProcess::~ChildProcess() {
  if (id_ != 0) Kill();
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
}

bool ChildProcess::started() const { return id_ != 0; }

void ChildProcess::Send(char message) { (void)!write(toChild_, &message, 1); }

char ChildProcess::Receive() {
  pollfd wait = {fromChild_, POLLIN, 0};
  char message = 0;
  if (poll(&wait, 1, kAnswerMilliseconds) == 1 && read(fromChild_, &message, 1) == 1) return message;
  return 0;
}

int ChildProcess::Join() {
  if (id_ == 0) return -1;
  int status = 0;
  while (waitpid(pid_t(id_), &status, 0) < 0 && errno == EINTR) {
  }
  id_ = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProcess::Kill() {
  if (id_ == 0) return -1;
  kill(pid_t(id_), SIGKILL);
  return Join();
}

#endif

}  // namespace hcy::test
