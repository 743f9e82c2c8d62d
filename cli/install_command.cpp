// halcyra install and uninstall (Windows): put the monitor into the system's spooler and
// take it out again. install copies halcyramon.dll into the system folder, has the spooler
// add it (AddMonitorW), copies the UI program into its program folder, names that folder
// in the product's registry key and makes the product data folder with its permissions;
// uninstall undoes the first three and keeps the data folder (its logs and filed jobs)
// unless told to purge it. Both may run again: a piece already in place is named as such.
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/data_folder.h"
#include "cli/error_text.h"
#include "cli/product_files.h"
#include "cli/program_file_win.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "cli/spooler_host_win.h"
#include "platform/platform_cxx.h"

// The SDDL conversions need the system's headers, which platform.h brings, before them.
#include <sddl.h>

namespace hcy::cli {
namespace {

namespace fs = std::filesystem;

constexpr WCHAR kMakerKey[] = L"SOFTWARE\\Corvantis";

// The data folder's protected DACL: SYSTEM (the spooler, which writes the monitor's log)
// and the administrators have full control; every user may list and traverse the folders
// and create files and folders in them (a UI program's log folder UI-<SID>, a filed job's
// folder under Jobs) but reads nothing of another's; what a user creates is that user's
// own (CREATOR OWNER, full control, inherited by what is created only).
constexpr WCHAR kDataFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)(A;CI;0x1200af;;;BU)";

void PrintInstallUsage() {
  printf(
      "Usage: halcyra install [--ui-folder DIR]\n"
      "\n"
      "Installs the Halcyra port monitor in the system's spooler, as an administrator:\n"
      "  - halcyramon.dll (beside halcyra.exe) into the system folder, refused when its\n"
      "    bitness is not the spooler's;\n"
      "  - the monitor \"Halcyra Monitor\" added to the spooler (AddMonitorW);\n"
      "  - zolMonitorUI.exe (beside halcyra.exe) into the UI program's folder, named by\n"
      "    InstallDir under HKLM\\SOFTWARE\\Corvantis\\Halcyra;\n"
      "  - the product data folder C:\\ProgramData\\Corvantis\\Halcyra, where the spooler writes\n"
      "    the monitor's log and each printing user the UI program's logs and filed jobs.\n"
      "A piece already in place is reported as already installed. A refusal of the spooler is\n"
      "reported with its code and meaning, exit status 1.\n"
      "A halcyra.exe in a host folder (beside the spooler host's winspool.drv and spoolss.dll)\n"
      "installs into that private spooler instead: the library into its System32 folder, the\n"
      "registry values into its own registry, the UI program by default into\n"
      "<host folder>\\Corvantis\\Halcyra.\n"
      "\n"
      "Options:\n"
      "  --ui-folder DIR  the UI program's folder (default: %%ProgramFiles%%\\Corvantis\\Halcyra)\n"
      "  -h, --help       show this help\n");
}

void PrintUninstallUsage() {
  printf(
      "Usage: halcyra uninstall [--remove-printers] [--purge]\n"
      "\n"
      "Removes the Halcyra port monitor from the system's spooler, as an administrator: the\n"
      "monitor (DeleteMonitorW), halcyramon.dll from the system folder (at the next restart\n"
      "when the spooler still holds it), the UI program and InstallDir. Refused while a\n"
      "printer prints to a port of the monitor, unless --remove-printers. The product data\n"
      "folder, with its logs and filed jobs, stays unless --purge.\n"
      "\n"
      "Options:\n"
      "  --remove-printers  delete the printers on the monitor's ports first\n"
      "  --purge            delete the product data folder too\n"
      "  -h, --help         show this help\n");
}

// "error 127 (The specified procedure could not be found.)": the system's own text for the
// code, the table's when the system has none.
std::string SystemErrorText(DWORD code) {
  LPWSTR text = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string meaning;
  if (length > 0 && text) meaning = hcy::Narrow(hcy::WideView(text, length));
  if (text) LocalFree(text);
  while (!meaning.empty() && (meaning.back() == '\r' || meaning.back() == '\n' || meaning.back() == ' ')) {
    meaning.pop_back();
  }
  return meaning.empty() ? Win32ErrorText(code) : Win32ErrorText(code, meaning);
}

// The failure of `what` as an administrator reads it: a denied access names the remedy.
CommandError Failure(const std::string& what, DWORD code) {
  std::string text = what + ": " + SystemErrorText(code);
  if (code == ERROR_ACCESS_DENIED) text += "; run halcyra from a command prompt opened as administrator";
  return CommandError(text);
}

std::string Text(const hcy::WideString& text) { return hcy::Narrow(text); }

bool RunningUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// The system folder the spooler loads monitors from. A 32-bit program on 64-bit Windows
// sees the 32-bit one under that name; Sysnative names the spooler's. The project's host
// loads them from a folder of its own.
hcy::WideString SystemFolder() {
  if (ProjectSpoolerHost()) return SpoolerHostSystemFolderPath();
  WCHAR folder[MAX_PATH] = {};
  if (RunningUnderWow64()) {
    UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) throw Failure("cannot find the Windows folder", GetLastError());
    return JoinWindowsPath(folder, L"Sysnative");
  }
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) throw Failure("cannot find the system folder", GetLastError());
  return folder;
}

struct Environment {
  const WCHAR* name;  // the spooler's environment, "Windows x64"
  WORD machine;       // the PE machine type of the DLLs it loads
};

// The spooler runs as a native process: its environment follows the machine, not this
// program's bitness.
Environment SpoolerEnvironment() {
  // The project's host runs inside this program and loads monitors of its own bitness.
  if (ProjectSpoolerHost()) {
    if (sizeof(void*) == 8) return {L"Windows x64", IMAGE_FILE_MACHINE_AMD64};
    return {L"Windows NT x86", IMAGE_FILE_MACHINE_I386};
  }
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return {L"Windows x64", IMAGE_FILE_MACHINE_AMD64};
    case PROCESSOR_ARCHITECTURE_INTEL:
      return {L"Windows NT x86", IMAGE_FILE_MACHINE_I386};
    case 12 /* PROCESSOR_ARCHITECTURE_ARM64 */:
      return {L"Windows ARM64", 0xAA64};
    default:
      throw CommandError("this machine's processor architecture (" + std::to_string(info.wProcessorArchitecture) +
                         ") is not one halcyra knows");
  }
}

std::string MachineName(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64:
      return "64-bit x64";
    case IMAGE_FILE_MACHINE_I386:
      return "32-bit x86";
    case 0xAA64:
      return "ARM64";
    default:
      return "machine type " + std::to_string(machine);
  }
}

// The machine type in the PE header of `file`; CommandError when it is no Windows image.
WORD ImageMachine(const hcy::WideString& file) {
  std::ifstream image(fs::path(file), std::ios::binary);
  IMAGE_DOS_HEADER dos = {};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header = {};
  if (image.read(reinterpret_cast<char*>(&dos), sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
      image.seekg(dos.e_lfanew) && image.read(reinterpret_cast<char*>(&signature), sizeof signature) &&
      signature == IMAGE_NT_SIGNATURE && image.read(reinterpret_cast<char*>(&header), sizeof header)) {
    return header.Machine;
  }
  throw CommandError(Text(file) + " is not a Windows library");
}

bool Exists(const hcy::WideString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether the two files hold the same bytes.
bool SameContents(const hcy::WideString& a, const hcy::WideString& b) {
  std::error_code error;
  if (!fs::is_regular_file(fs::path(a), error) || !fs::is_regular_file(fs::path(b), error)) return false;
  if (fs::file_size(fs::path(a), error) != fs::file_size(fs::path(b), error) || error) return false;
  std::ifstream left(fs::path(a), std::ios::binary);
  std::ifstream right(fs::path(b), std::ios::binary);
  std::vector<char> x(1 << 16), y(1 << 16);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  return left.eof() && right.eof();
}

// Copies `source` to `target` unless it holds the same bytes already; says which.
void InstallFile(const std::string& what, const hcy::WideString& source, const hcy::WideString& target) {
  if (SameContents(source, target)) {
    printf("%s %s: already installed\n", what.c_str(), Text(target).c_str());
    return;
  }
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    DWORD error = GetLastError();
    std::string hint = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && Exists(target))
                           ? " (an older copy is in use: run 'halcyra uninstall', restart the spooler, then install)"
                           : "";
    throw Failure("cannot copy " + Text(source) + " to " + Text(target) + hint, error);
  }
  printf("%s %s: copied from %s\n", what.c_str(), Text(target).c_str(), Text(source).c_str());
}

// Makes `folder` and every missing folder above it. True when it made the last one.
bool MakeFolders(const hcy::WideString& folder) {
  if (Exists(folder)) return false;
  int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
    throw Failure("cannot make the folder " + Text(folder), static_cast<DWORD>(made));
  }
  return made == ERROR_SUCCESS;
}

// The DACL of `path` as SDDL text ("" when unreadable), for comparing with the one wanted.
std::string DaclText(const hcy::WideString& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  LPWSTR text = nullptr;
  std::string result;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = hcy::Narrow(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

// Gives `folder` the data folder's DACL; true when that changed the DACL the system reports
// for it. (A system whose files keep no DACL of their own, as Wine's, reports the same one
// before and after: nothing changed there.)
bool ApplyDataFolderDacl(const hcy::WideString& folder) {
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataFolderSddl, SDDL_REVISION_1, &wanted, nullptr)) {
    throw Failure("cannot form the data folder's permissions", GetLastError());
  }
  const std::string before = DaclText(folder);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  DWORD error = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      dacl, nullptr);
  LocalFree(wanted);
  if (error != ERROR_SUCCESS) throw Failure("cannot set the permissions of " + Text(folder), error);
  return before.empty() || DaclText(folder) != before;
}

void InstallDataFolder() {
  hcy::WideString folder = DataFolderWindowsPath();
  bool made = MakeFolders(folder);
  bool changed = ApplyDataFolderDacl(folder);
  // Jobs is made here, so that no printing user owns the folder every user files into.
  hcy::WideString jobs = JoinWindowsPath(folder, L"Jobs");
  bool madeJobs = MakeFolders(jobs);
  bool changedJobs = ApplyDataFolderDacl(jobs);
  if (!made && !changed && !madeJobs && !changedJobs) {
    printf("Data folder %s: already installed\n", Text(folder).c_str());
  } else {
    printf("Data folder %s: %s, permissions set (users add their own files; SYSTEM and administrators all)\n",
           Text(folder).c_str(), made ? "made" : "there");
  }
}

HKEY OpenProductKey(REGSAM access, bool create) {
  HKEY key = nullptr;
  // The spooler reads the 64-bit view on 64-bit Windows, also for a 32-bit halcyra.
  LONG error = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, access | KEY_WOW64_64KEY,
                                        nullptr, &key, nullptr)
                      : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, access | KEY_WOW64_64KEY, &key);
  if (error == ERROR_FILE_NOT_FOUND && !create) return nullptr;
  if (error != ERROR_SUCCESS) {
    throw Failure("cannot open HKLM\\" + hcy::Narrow(kProductKey), static_cast<DWORD>(error));
  }
  return key;
}

// The InstallDir value, or nullopt when there is none.
std::optional<hcy::WideString> ReadInstallDir() {
  HKEY key = OpenProductKey(KEY_READ, false);
  if (!key) return std::nullopt;
  std::vector<BYTE> value(1024 * sizeof(WCHAR) + sizeof(WCHAR), 0);
  DWORD size = static_cast<DWORD>(value.size() - sizeof(WCHAR));
  DWORD type = 0;
  LONG error = RegQueryValueExW(key, kInstallDirValue, nullptr, &type, value.data(), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  hcy::WideString dir(reinterpret_cast<const WCHAR*>(value.data()));
  return dir;
}

hcy::WideString DefaultUiFolder() {
  // A host folder is a private spooler: its UI program stays inside it.
  if (ProjectSpoolerHost()) return JoinWindowsPath(JoinWindowsPath(SpoolerHostFolderPath(), L"Corvantis"), L"Halcyra");
  WCHAR programs[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programs))) {
    throw CommandError("cannot find the Program Files folder; give --ui-folder DIR");
  }
  return JoinWindowsPath(JoinWindowsPath(programs, L"Corvantis"), L"Halcyra");
}

void InstallUiProgram(const hcy::WideString& source, const hcy::WideString& folder) {
  MakeFolders(folder);
  InstallFile("UI program", source, JoinWindowsPath(folder, kUiProgramFile));
  if (ReadInstallDir() == folder) {
    printf("InstallDir %s: already installed\n", Text(folder).c_str());
    return;
  }
  HKEY key = OpenProductKey(KEY_SET_VALUE, true);
  LONG error = RegSetValueExW(key, kInstallDirValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                              static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) throw Failure("cannot set InstallDir", static_cast<DWORD>(error));
  printf("InstallDir %s: set under HKLM\\%s\n", Text(folder).c_str(), hcy::Narrow(kProductKey).c_str());
}

void AddHalcyraMonitor(const Environment& environment) {
  hcy::WideString name = kHalcyraMonitorName;
  hcy::WideString env = environment.name;
  hcy::WideString dll = kMonitorLibraryFile;
  MONITOR_INFO_2W info = {name.data(), env.data(), dll.data()};
  if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
    printf("Monitor \"%s\" (%s): added to the spooler\n", Text(name).c_str(), Text(env).c_str());
    return;
  }
  DWORD error = GetLastError();
  if (error == ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
    printf("Monitor \"%s\" (%s): already installed\n", Text(name).c_str(), Text(env).c_str());
    return;
  }
  std::string hint;
  if (error == ERROR_PROC_NOT_FOUND) hint = "; the spooler loaded the monitor, but its InitializePrintMonitor2 failed";
  if (error == ERROR_MOD_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT) hint = "; the spooler could not load the DLL";
  throw CommandError("the spooler refused to add monitor \"" + Text(name) + "\": " + SystemErrorText(error) + hint +
                     (error == ERROR_ACCESS_DENIED
                          ? "; run halcyra from a command prompt opened as administrator"
                          : "; the files installed above stay ('halcyra uninstall' removes them)"));
}

// The ports of the Halcyra monitor, as the spooler lists them.
std::vector<hcy::WideString> HalcyraPorts() {
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!FetchRecords([](LPBYTE records, DWORD size, LPDWORD needed,
                       LPDWORD returned) { return EnumPortsW(nullptr, 2, records, size, needed, returned); },
                    &buffer, &count)) {
    throw Failure("cannot list the spooler's ports", GetLastError());
  }
  std::vector<hcy::WideString> ports;
  const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (info[i].pMonitorName && info[i].pPortName && hcy::WideView(info[i].pMonitorName) == kHalcyraMonitorName) {
      ports.push_back(info[i].pPortName);
    }
  }
  return ports;
}

// The printers whose port list (comma-separated) names one of `ports`.
std::vector<hcy::WideString> PrintersOn(const std::vector<hcy::WideString>& ports) {
  std::vector<hcy::WideString> printers;
  if (ports.empty()) return printers;
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!FetchRecords(
          [](LPBYTE records, DWORD size, LPDWORD needed, LPDWORD returned) {
            return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, records, size, needed, returned);
          },
          &buffer, &count)) {
    throw Failure("cannot list the spooler's printers", GetLastError());
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (!info[i].pPrinterName || !info[i].pPortName) continue;
    hcy::WideString list = info[i].pPortName;
    bool uses = false;
    for (size_t start = 0; start <= list.size() && !uses;) {
      size_t end = list.find(L',', start);
      if (end == hcy::WideString::npos) end = list.size();
      hcy::WideString port = list.substr(start, end - start);
      while (!port.empty() && port.front() == L' ') port.erase(port.begin());
      for (const auto& own : ports)
        uses = uses || CompareStringOrdinal(port.c_str(), -1, own.c_str(), -1, TRUE) == CSTR_EQUAL;
      start = end + 1;
    }
    if (uses) printers.push_back(info[i].pPrinterName);
  }
  return printers;
}

void DeletePrinters(const std::vector<hcy::WideString>& printers) {
  for (const auto& name : printers) {
    PrinterHandle printer;
    if (!printer.Open(Text(name), PRINTER_ALL_ACCESS) || !DeletePrinter(printer.get())) {
      throw Failure("cannot delete printer \"" + Text(name) + "\"", GetLastError());
    }
    printf("Printer \"%s\": deleted\n", Text(name).c_str());
  }
}

void DeleteHalcyraMonitor(const Environment& environment) {
  hcy::WideString env = environment.name;
  hcy::WideString name = kHalcyraMonitorName;
  if (DeleteMonitorW(nullptr, env.data(), name.data())) {
    printf("Monitor \"%s\" (%s): removed from the spooler\n", Text(name).c_str(), Text(env).c_str());
    return;
  }
  DWORD error = GetLastError();
  if (error == ERROR_UNKNOWN_PRINT_MONITOR) {
    printf("Monitor \"%s\" (%s): not installed\n", Text(name).c_str(), Text(env).c_str());
    return;
  }
  throw Failure("the spooler refused to delete monitor \"" + Text(name) + "\"", error);
}

void RemoveMonitorDll() {
  hcy::WideString dll = JoinWindowsPath(SystemFolder(), kMonitorLibraryFile);
  if (!Exists(dll)) {
    printf("Monitor library %s: not installed\n", Text(dll).c_str());
    return;
  }
  if (DeleteFileW(dll.c_str())) {
    printf("Monitor library %s: removed\n", Text(dll).c_str());
    return;
  }
  DWORD error = GetLastError();
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
    throw Failure("cannot remove " + Text(dll), error);
  }
  // The spooler keeps a monitor's DLL loaded until it stops.
  if (!MoveFileExW(dll.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    throw Failure("cannot remove " + Text(dll) + " (the spooler holds it) nor mark it for removal at restart",
                  GetLastError());
  }
  printf("Monitor library %s: the spooler still holds it; it goes at the next restart\n", Text(dll).c_str());
}

void RemoveUiProgram() {
  std::optional<hcy::WideString> folder = ReadInstallDir();
  if (!folder) {
    printf("UI program: not installed (no InstallDir under HKLM\\%s)\n", hcy::Narrow(kProductKey).c_str());
  } else {
    hcy::WideString program = JoinWindowsPath(*folder, kUiProgramFile);
    if (!Exists(program)) {
      printf("UI program %s: not there\n", Text(program).c_str());
    } else if (DeleteFileW(program.c_str())) {
      printf("UI program %s: removed\n", Text(program).c_str());
    } else {
      throw Failure("cannot remove " + Text(program), GetLastError());
    }
    // The folder goes when nothing else is in it.
    if (RemoveDirectoryW(folder->c_str())) printf("Folder %s: removed\n", Text(*folder).c_str());
  }
  HKEY key = OpenProductKey(KEY_SET_VALUE, false);
  if (key) {
    LONG error = RegDeleteValueW(key, kInstallDirValue);
    RegCloseKey(key);
    if (error == ERROR_SUCCESS) printf("InstallDir: removed\n");
    // The product's key and the maker's go when empty; RegDeleteKeyExW refuses a key with
    // subkeys, and a value left is kept by checking for values first.
    for (const WCHAR* path : {kProductKey, kMakerKey}) {
      HKEY open = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &open) != ERROR_SUCCESS) break;
      DWORD subkeys = 0;
      DWORD values = 0;
      LONG queried = RegQueryInfoKeyW(open, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr);
      RegCloseKey(open);
      if (queried != ERROR_SUCCESS || subkeys || values) break;
      if (RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0) != ERROR_SUCCESS) break;
    }
  }
}

void PurgeDataFolder() {
  hcy::WideString folder = DataFolderWindowsPath();
  if (!Exists(folder)) {
    printf("Data folder %s: not there\n", Text(folder).c_str());
    return;
  }
  std::error_code error;
  fs::remove_all(fs::path(folder), error);
  if (error) throw CommandError("cannot delete the data folder " + Text(folder) + ": " + error.message());
  printf("Data folder %s: deleted, with its logs and filed jobs\n", Text(folder).c_str());
}

}  // namespace

int RunInstall(Context& context, const std::vector<std::string>& args) {
  std::optional<std::string> uiFolder;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintInstallUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "install", &context.root)) continue;
    if (TakeValue(args, &i, "--ui-folder", "install", &uiFolder)) {
      RequireUtf8(*uiFolder, "the UI program's folder", "install");
      if (uiFolder->empty()) throw UsageError("the UI program's folder is empty", "install");
      continue;
    }
    throw UsageError("unexpected argument '" + args[i] + "'", "install");
  }
  UseExistingMachineRoot(context);
  RunningSpooler spooler;

  const hcy::WideString here = FolderOf(ProgramFile());
  const hcy::WideString dll = JoinWindowsPath(here, kMonitorLibraryFile);
  const hcy::WideString ui = JoinWindowsPath(here, kUiProgramFile);
  for (const auto& file : {dll, ui}) {
    if (!Exists(file)) throw CommandError(Text(file) + " is missing: install takes it from beside halcyra.exe");
  }
  const Environment environment = SpoolerEnvironment();
  WORD machine = ImageMachine(dll);
  if (machine != environment.machine) {
    throw CommandError(Text(dll) + " is a " + MachineName(machine) + " library, but the spooler here (" +
                       Text(environment.name) + ") loads " + MachineName(environment.machine) +
                       " monitors only: use the halcyra build for " + Text(environment.name));
  }
  hcy::WideString folder = uiFolder ? hcy::Wide(*uiFolder) : DefaultUiFolder();
  if (fs::path(folder).is_relative()) throw UsageError("the UI program's folder must be an absolute path", "install");

  // The monitor comes last: when the spooler starts it, it finds its data folder and its
  // UI program already in place.
  InstallDataFolder();
  InstallUiProgram(ui, folder);
  // The system's own folder is always there; a new host folder has none yet.
  if (ProjectSpoolerHost()) MakeFolders(SystemFolder());
  InstallFile("Monitor library", dll, JoinWindowsPath(SystemFolder(), kMonitorLibraryFile));
  AddHalcyraMonitor(environment);
  return 0;
}

int RunUninstall(Context& context, const std::vector<std::string>& args) {
  bool removePrinters = false;
  bool purge = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintUninstallUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "uninstall", &context.root)) continue;
    if (args[i] == "--remove-printers") {
      removePrinters = true;
      continue;
    }
    if (args[i] == "--purge") {
      purge = true;
      continue;
    }
    throw UsageError("unexpected argument '" + args[i] + "'", "uninstall");
  }
  UseExistingMachineRoot(context);
  RunningSpooler spooler;

  std::vector<hcy::WideString> printers = PrintersOn(HalcyraPorts());
  if (!printers.empty() && !removePrinters) {
    std::string names;
    for (const auto& name : printers) names += (names.empty() ? "\"" : ", \"") + Text(name) + "\"";
    throw CommandError("printers print to ports of the Halcyra monitor: " + names +
                       "; delete them first, or run 'halcyra uninstall --remove-printers'");
  }
  DeletePrinters(printers);
  DeleteHalcyraMonitor(SpoolerEnvironment());
  RemoveMonitorDll();
  RemoveUiProgram();
  if (purge) {
    PurgeDataFolder();
  } else {
    printf("Data folder %s: kept, with its logs and filed jobs ('--purge' deletes it)\n",
           Text(DataFolderWindowsPath()).c_str());
  }
  return 0;
}

}  // namespace hcy::cli
