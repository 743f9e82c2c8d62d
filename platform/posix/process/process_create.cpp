// CreateProcessAsUserW and CreateProcessW.
//
// The program is a Windows path mapped into the machine root. Its arguments are the command
// line split by the platform's rules (command_line.h). Handles of this layer mean nothing
// in another process, so none is inherited; of the descriptors only the standard three
// reach the program. The window, console and priority choices of the creation flags and the
// start-up record (desktop, title, show state) have no meaning here and are not applied.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/core/path.h"
#include "platform/posix/process/command_line.h"
#include "platform/posix/process/environment.h"
#include "platform/posix/process/process.h"
#include "platform/posix/process/process_spawn.h"
#include "platform/posix/security/impersonation.h"
#include "platform/posix/security/token.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

constexpr DWORD kProcessAllAccess = 0x001FFFFFu;
constexpr DWORD kThreadAllAccess = 0x001FFFFFu;
// The longest command line, without its terminator.
constexpr size_t kCommandLineMax = 32766;
constexpr DWORD kDebugOnlyThisProcess = 0x00000002u;
constexpr DWORD kExtendedStartupInfoPresent = 0x00080000u;
// Flags this layer cannot honour; the call fails rather than start something else.
constexpr DWORD kUnsupportedFlags =
    DEBUG_PROCESS | kDebugOnlyThisProcess | CREATE_SUSPENDED | kExtendedStartupInfoPresent;
// A token that starts a process must allow these.
constexpr DWORD kPrimaryTokenRights = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;

bool IsFolder(const std::string& hostPath) {
  struct stat info;
  return stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat info;
  return stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the program file can be started at all: a folder cannot (ERROR_ACCESS_DENIED), a
// missing file gives ERROR_FILE_NOT_FOUND, a missing folder on the way ERROR_PATH_NOT_FOUND.
// Execute permission and the file's format are the exec's to judge, as the user it runs as.
DWORD CheckProgram(const std::string& hostPath) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  size_t slash = hostPath.find_last_of('/');
  std::string parent = slash == 0 ? "/" : hostPath.substr(0, slash);
  return IsFolder(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The program to run: the application name when given; otherwise the command line's first
// argument, as given or with ".exe" appended.
DWORD ResolveProgram(LPCWSTR applicationName, const std::vector<std::u16string>& arguments,
                     std::string* hostPath) {
  if (applicationName) {
    DWORD error = MapWindowsPath(applicationName, hostPath);
    return error != ERROR_SUCCESS ? error : CheckProgram(*hostPath);
  }
  if (arguments.empty() || arguments[0].empty()) return ERROR_FILE_NOT_FOUND;
  DWORD error = MapWindowsPath(arguments[0].c_str(), hostPath);
  if (error != ERROR_SUCCESS || IsRegularFile(*hostPath)) return error;
  std::string withExtension;
  if (MapWindowsPath((arguments[0] + u".exe").c_str(), &withExtension) == ERROR_SUCCESS &&
      IsRegularFile(withExtension)) {
    *hostPath = withExtension;
    return ERROR_SUCCESS;
  }
  return CheckProgram(*hostPath);
}

DWORD ResolveDirectory(LPCWSTR currentDirectory, std::string* hostPath) {
  if (!currentDirectory) return ERROR_SUCCESS;  // the child keeps this process's directory
  DWORD error = MapWindowsPath(currentDirectory, hostPath);
  if (error != ERROR_SUCCESS) return error;
  return IsFolder(*hostPath) ? ERROR_SUCCESS : ERROR_DIRECTORY;
}

// Builds what the child needs. `identity` is the user it runs as.
DWORD Plan(const TokenIdentity& identity, LPCWSTR applicationName, LPCWSTR commandLine, DWORD creationFlags,
           LPVOID environment, LPCWSTR currentDirectory, const STARTUPINFOW* startupInfo, SpawnPlan* plan) {
  if (!startupInfo || (!applicationName && !commandLine)) return ERROR_INVALID_PARAMETER;
  if (creationFlags & kUnsupportedFlags) return ERROR_NOT_SUPPORTED;
  // Standard handles would have to be descriptors of this process; handles are not.
  if (startupInfo->dwFlags & STARTF_USESTDHANDLES) return ERROR_NOT_SUPPORTED;
  std::u16string_view line = commandLine ? std::u16string_view(commandLine) : std::u16string_view();
  if (line.size() > kCommandLineMax) return ERROR_FILENAME_EXCED_RANGE;

  // Without a command line the program's name is the whole of it.
  std::vector<std::u16string> arguments = SplitCommandLine(line);
  if (arguments.empty() && applicationName) arguments.emplace_back(applicationName);
  DWORD error = ResolveProgram(applicationName, arguments, &plan->program);
  if (error != ERROR_SUCCESS) return error;
  error = ResolveDirectory(currentDirectory, &plan->directory);
  if (error != ERROR_SUCCESS) return error;

  for (const std::u16string& argument : arguments) plan->arguments.push_back(Utf8FromWide(argument));
  plan->environment =
      environment ? EnvironmentFromBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0)
                  : ProcessEnvironment();
  plan->newProcessGroup = (creationFlags & CREATE_NEW_PROCESS_GROUP) != 0;
  // As root the child always takes the identity outright, also root's own: the calling
  // thread may be impersonating, and a forked child would keep that thread's groups.
  plan->setIdentity = ProcessCanSwitchIdentity();
  plan->uid = identity.uid;
  plan->gid = identity.gid;
  plan->groups = identity.groups;
  return ERROR_SUCCESS;
}

BOOL Create(const TokenIdentity& identity, LPCWSTR applicationName, LPWSTR commandLine, DWORD creationFlags,
            LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
            LPPROCESS_INFORMATION processInformation) {
  if (!processInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SpawnPlan plan;
  DWORD error = Plan(identity, applicationName, commandLine, creationFlags, environment, currentDirectory,
                     startupInfo, &plan);
  pid_t pid = 0;
  int pidfd = -1;
  if (error == ERROR_SUCCESS) error = Spawn(plan, &pid, &pidfd);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  std::shared_ptr<ProcessRecord> record = ProcessAdoptChild(pid, pidfd);
  HANDLE process = ProcessInsertHandle(record, kProcessAllAccess);
  HANDLE thread = process ? ThreadInsertHandle(record, kThreadAllAccess) : nullptr;
  if (!thread) {
    // No handle to give back: the child must not run on unseen.
    if (process) CloseHandle(process);
    ProcessTerminate(*record, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  processInformation->hProcess = process;
  processInformation->hThread = thread;
  processInformation->dwProcessId = DWORD(pid);
  processInformation->dwThreadId = DWORD(pid);  // the main thread's id is the process's
  return TRUE;
}

}  // namespace
}  // namespace hcy

// The token must be a primary token. A process that is not root can only start programs
// as its own user: it cannot take another identity.
extern "C" BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                            LPSECURITY_ATTRIBUTES /*processAttributes*/,
                                            LPSECURITY_ATTRIBUTES /*threadAttributes*/,
                                            BOOL /*inheritHandles*/, DWORD creationFlags, LPVOID environment,
                                            LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                            LPPROCESS_INFORMATION processInformation) {
  auto object = hcy::TokenGet(token);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((object->grantedAccess & hcy::kPrimaryTokenRights) != hcy::kPrimaryTokenRights) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (object->type != hcy::TokenType::Primary) {
    SetLastError(ERROR_BAD_TOKEN_TYPE);
    return FALSE;
  }
  if (!hcy::ProcessCanSwitchIdentity() && object->identity.uid != uint32_t(geteuid())) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  return hcy::Create(object->identity, applicationName, commandLine, creationFlags, environment,
                     currentDirectory, startupInfo, processInformation);
}

// The program runs as this process's own user, also when the calling thread impersonates.
extern "C" BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                                      LPSECURITY_ATTRIBUTES /*processAttributes*/,
                                      LPSECURITY_ATTRIBUTES /*threadAttributes*/, BOOL /*inheritHandles*/,
                                      DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                      LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  return hcy::Create(hcy::ProcessIdentity(), applicationName, commandLine, creationFlags, environment,
                     currentDirectory, startupInfo, processInformation);
}
