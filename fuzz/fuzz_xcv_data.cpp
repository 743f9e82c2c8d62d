// The configuration channel: XcvOpenPort, up to four XcvDataPort calls and XcvClosePort on
// a monitor started afresh for each input, from the same registry every time.
//
// The input picks the object name and the granted access of the handle, and for each call
// the command name (one of the nine, a near miss, null or raw text), the input bytes (a
// buffer holding the input's bytes, which may or may not end in a terminator), an input
// size no larger than that buffer, the output size, and whether the output and
// bytes-needed places are given. The buffer is an exact-size block, so a command that
// reads past it is caught by the address sanitizer.
//
// Checked for every call: nothing written past the output size (guard bytes); an unknown
// name gives ERROR_INVALID_PARAMETER and touches nothing; an administrative command on a
// handle without SERVER_ACCESS_ADMINISTER gives ERROR_ACCESS_DENIED and touches nothing,
// the registry included; a command that takes a name, given an input without a terminator
// within its size, gives ERROR_INVALID_PARAMETER and changes nothing; the needed sizes (36, 4, 4, 52) and ERROR_INSUFFICIENT_BUFFER for
// short outputs; the outputs of "MonitorUI", "PortExists" and
// "GetTransmissionRetryTimeout"; "AddPort" and "DeletePort" keep the port list and the
// stored ports in step; "PortIsValid" accepts COM, LPT and FILE: names, and no call
// leaves a file behind in the machine's C: drive or removes one. After XcvClosePort the
// handle is off the monitor's list, and after Shutdown every heap block is released.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "monitor/monitor_entry.h"
#include "monitor/monitor_operations.h"
#include "monitor/monitor_types.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"
#include "xcv/xcv_handles.h"

namespace {

using hcy::fuzz::GuardedBuffer;
using hcy::fuzz::Printable;

constexpr size_t kMaxCalls = 4;
constexpr BYTE kOutputFill = 0x3C;
constexpr DWORD kNeededMark = 0xFEEDFACE;
const char16_t kPortsKey[] = SPOOLER_MONITORS_KEY u"\\Halcyra Monitor\\Ports";
const char16_t kWindowsKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const char16_t kStoredPort[] = u"HALCYRA1:";

enum Command {
  kMonitorUI,
  kConfigureLPTPortCommandOK,
  kAddPort,
  kDeletePort,
  kPortExists,
  kPortIsValid,
  kGetTransmissionRetryTimeout,
  kSetDefaultCommConfig,
  kGetDefaultCommConfig,
  kUnknown,
};

const char16_t* const kCommandNames[] = {
    u"MonitorUI",  u"ConfigureLPTPortCommandOK",   u"AddPort",
    u"DeletePort", u"PortExists",                  u"PortIsValid",
    u"GetTransmissionRetryTimeout", u"SetDefaultCommConfig", u"GetDefaultCommConfig",
};
// Names that must match nothing.
const char16_t* const kNearMisses[] = {u"monitorui", u"MonitorUI ", u"Add", u"", u"ADDPORT", u"PortExists\t"};

const char16_t* const kObjectNames[] = {u"", u"HALCYRA1:", u"COM1:", u"COM1", u"LPT1:", u"FILE:", u"COM256:"};
const char16_t* const kPortNames[] = {u"HALCYRA1:", u"halcyra1:", u"HALCYRA2:", u"COM1:", u"FILE:", u"LPT1:",
                                      u"C:\\Windows\\probe.txt", u"C:\\missing\\x.txt", u"IR", u"60", u"COM3"};

bool IsAdministrative(Command command) {
  return command == kConfigureLPTPortCommandOK || command == kAddPort || command == kDeletePort ||
         command == kSetDefaultCommConfig;
}

// The commands whose input is a terminated text.
bool TakesText(Command command) {
  return command == kConfigureLPTPortCommandOK || command == kAddPort || command == kDeletePort ||
         command == kPortExists || command == kPortIsValid || command == kGetDefaultCommConfig;
}

// ---- The machine: files and registry as every input finds them -----------------------------

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ListTree(const std::string& folder, const std::string& relative, std::set<std::string>* out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    out->insert(relative + "/" + name);
    struct stat info;
    std::string path = folder + "/" + name;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ListTree(path, relative + "/" + name, out);
  }
  closedir(dir);
}

struct Machine {
  MONITORINIT* init = nullptr;
  std::string registryFile;
  std::string registry;  // the file's text every input starts from
  std::string driveC;
  std::set<std::string> files;  // what the C: drive holds
};

const Machine& TheMachine() {
  static Machine* machine = [] {
    auto* made = new Machine();
    const std::string& root = hcy::fuzz::FuzzMachineRoot();
    PlatformTestSetInfrared(FALSE);
    FUZZ_CHECK(SpoolerInstallSystemLibrary(), "cannot install the system spooler library");
    for (const char16_t* path : {kPortsKey, kWindowsKey}) {
      HKEY key = nullptr;
      LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
      FUZZ_CHECK(result == ERROR_SUCCESS, "cannot create %s: %ld", Printable(path).c_str(), static_cast<long>(result));
      if (path == kPortsKey) {
        const WCHAR empty[] = u"";
        RegSetValueExW(key, kStoredPort, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
      }
      RegCloseKey(key);
    }
    FUZZ_CHECK(SpoolerCreateMonitorInit(u"Halcyra Monitor", &made->init), "no MONITORINIT");
    // A file that a probe for writing opens, and must leave in place.
    std::ofstream(root + "/drive_c/Windows/probe.txt") << "probe";
    made->registryFile = root + "/registry/system.reg";
    made->registry = ReadWholeFile(made->registryFile);
    made->driveC = root + "/drive_c";
    ListTree(made->driveC, "", &made->files);
    return made;
  }();
  return *machine;
}

// ---- One call -------------------------------------------------------------------------------

struct Call {
  Command command = kUnknown;
  bool nullName = false;
  std::u16string nameText;
  const char16_t* name() const { return nullName ? nullptr : nameText.c_str(); }
  std::vector<BYTE> inputBuffer;
  bool nullInput = false;
  DWORD inputSize = 0;
  DWORD outputSize = 0;
  bool nullOutput = false;
  bool nullNeeded = false;
};

std::vector<BYTE> TextBytes(const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

Call MakeCall(FuzzedDataProvider& data) {
  Call call;
  switch (data.ConsumeIntegralInRange<int>(0, 11)) {
    case 9: call.nameText = data.PickValueInArray(kNearMisses); break;
    case 10: call.nullName = true; break;
    case 11: call.nameText = hcy::fuzz::ConsumeWideText(data, 40); break;
    default: call.nameText = kCommandNames[data.ConsumeIntegralInRange<int>(0, 8)]; break;
  }
  for (int i = 0; i < 9; ++i) {
    if (!call.nullName && call.nameText == kCommandNames[i]) call.command = static_cast<Command>(i);
  }

  // The input: a port or device name, raw bytes, or a COMMCONFIG-sized record.
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: call.inputBuffer = TextBytes(data.PickValueInArray(kPortNames)); break;
    case 1: call.inputBuffer = TextBytes(hcy::fuzz::ConsumeWideText(data, 300)); break;
    case 2: {
      call.inputBuffer = data.ConsumeBytes<BYTE>(data.ConsumeIntegralInRange<size_t>(0, 80));
      if (call.inputBuffer.size() >= 4 && data.ConsumeBool()) {
        DWORD stated = data.ConsumeIntegralInRange<DWORD>(0, static_cast<DWORD>(call.inputBuffer.size()) + 8);
        memcpy(call.inputBuffer.data(), &stated, sizeof stated);
      }
      break;
    }
    default: call.inputBuffer = data.ConsumeBytes<BYTE>(data.ConsumeIntegralInRange<size_t>(0, 600)); break;
  }
  call.nullInput = data.ConsumeIntegralInRange<int>(0, 15) == 0;
  if (data.ConsumeBool()) {
    // A terminator at the end of the buffer; without it raw bytes often have none.
    if (call.inputBuffer.size() % 2 != 0) call.inputBuffer.push_back(0);
    call.inputBuffer.push_back(0);
    call.inputBuffer.push_back(0);
  }
  DWORD bufferSize = static_cast<DWORD>(call.inputBuffer.size());
  call.inputSize = data.ConsumeBool() ? bufferSize : data.ConsumeIntegralInRange<DWORD>(0, bufferSize);
  if (call.nullInput && data.ConsumeBool()) call.inputSize = 0;

  call.outputSize = data.ConsumeBool() ? data.PickValueInArray({0u, 3u, 4u, 35u, 36u, 51u, 52u, 60u})
                                       : data.ConsumeIntegralInRange<DWORD>(0, 128);
  call.nullOutput = data.ConsumeIntegralInRange<int>(0, 15) == 0;
  call.nullNeeded = data.ConsumeIntegralInRange<int>(0, 7) == 0;
  return call;
}

// ---- What the monitor holds -----------------------------------------------------------------

std::vector<std::u16string> ListedPorts(const MonitorContext* monitor) {
  std::vector<std::u16string> names;
  for (const PortEntry* port = monitor->ports; port != nullptr; port = port->next) names.emplace_back(port->name);
  return names;
}

bool StoredPort(const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  LONG result = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool EqualIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'a' && a[i] <= u'z' ? static_cast<char16_t>(a[i] - 32) : a[i];
    char16_t y = b[i] >= u'a' && b[i] <= u'z' ? static_cast<char16_t>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool IsAsciiOnly(const std::u16string& text) {
  for (char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

// The name at the start of the input, as the text commands read it: no further than the
// input size. `terminated` tells whether a terminator lies within that size.
std::u16string InputName(const Call& call, bool* terminated) {
  std::u16string name;
  *terminated = false;
  if (call.nullInput) return name;
  for (size_t i = 0; i + 1 < call.inputSize; i += 2) {
    char16_t unit = static_cast<char16_t>(call.inputBuffer[i] | (call.inputBuffer[i + 1] << 8));
    if (unit == 0) {
      *terminated = true;
      break;
    }
    name.push_back(unit);
  }
  return name;
}

void RunCall(const Call& call, XcvEntry* entry, bool administrator, MonitorContext* monitor, bool* retryTimeoutSet) {
  std::vector<BYTE> input = call.inputBuffer;  // the exact-size block the command reads
  GuardedBuffer output(call.outputSize, kOutputFill);
  DWORD needed = kNeededMark;
  const std::vector<std::u16string> portsBefore = ListedPorts(monitor);
  const std::string registryBefore = ReadWholeFile(TheMachine().registryFile);

  DWORD result = XcvDataPort(entry, call.name(), call.nullInput ? nullptr : input.data(), call.inputSize,
                             call.nullOutput ? nullptr : output.data(), call.outputSize,
                             call.nullNeeded ? nullptr : &needed);
  const char* what = call.command == kUnknown ? "an unknown command" : nullptr;
  std::string commandName = call.nullName ? "(null)" : Printable(call.nameText);
  if (what == nullptr) what = commandName.c_str();
  FUZZ_CHECK(output.GuardsIntact(), "%s wrote past its %u-byte output", what, static_cast<unsigned>(call.outputSize));

  auto outputUntouched = [&](size_t from) {
    for (size_t i = from; i < call.outputSize; ++i) {
      if (output.data()[i] != kOutputFill) return false;
    }
    return true;
  };
  auto storeUnchanged = [&] {
    return ListedPorts(monitor) == portsBefore && ReadWholeFile(TheMachine().registryFile) == registryBefore;
  };
  auto nothingChanged = [&] { return outputUntouched(0) && needed == kNeededMark && storeUnchanged(); };

  if (call.command == kUnknown) {
    FUZZ_CHECK(result == ERROR_INVALID_PARAMETER, "\"%s\" gave %u", commandName.c_str(), static_cast<unsigned>(result));
    FUZZ_CHECK(nothingChanged(), "\"%s\" changed something", commandName.c_str());
    return;
  }
  if (IsAdministrative(call.command) && !administrator) {
    FUZZ_CHECK(result == ERROR_ACCESS_DENIED, "%s without the access bit gave %u", what, static_cast<unsigned>(result));
    FUZZ_CHECK(nothingChanged(), "%s without the access bit changed something", what);
    return;
  }

  const bool withOutput = !call.nullOutput;
  const bool withInput = !call.nullInput;
  bool terminated = false;
  const std::u16string name = InputName(call, &terminated);
  // A short output is answered before the input is looked at.
  const bool outputFirst = (call.command == kPortExists && call.outputSize < 4) ||
                           (call.command == kGetDefaultCommConfig && call.outputSize < 52);
  if (TakesText(call.command) && !terminated && !outputFirst) {
    FUZZ_CHECK(result == ERROR_INVALID_PARAMETER && outputUntouched(0) && storeUnchanged(),
               "%s of %u bytes without a terminator gave %u or changed something", what,
               static_cast<unsigned>(call.inputSize), static_cast<unsigned>(result));
    return;
  }
  switch (call.command) {
    case kMonitorUI: {
      if (!call.nullNeeded) FUZZ_CHECK(needed == 36, "MonitorUI reported %u bytes", static_cast<unsigned>(needed));
      if (call.outputSize < 36) {
        FUZZ_CHECK(result == ERROR_INSUFFICIENT_BUFFER && outputUntouched(0), "MonitorUI into %u bytes gave %u",
                   static_cast<unsigned>(call.outputSize), static_cast<unsigned>(result));
      } else if (withOutput) {
        static const char16_t kName[] = u"zolDriveruiCL.dll";
        FUZZ_CHECK(result == ERROR_SUCCESS && memcmp(output.data(), kName, sizeof kName) == 0 && outputUntouched(36),
                   "MonitorUI into %u bytes gave %u", static_cast<unsigned>(call.outputSize),
                   static_cast<unsigned>(result));
      }
      break;
    }
    case kPortExists:
    case kGetTransmissionRetryTimeout: {
      const char* label = call.command == kPortExists ? "PortExists" : "GetTransmissionRetryTimeout";
      if (!call.nullNeeded) FUZZ_CHECK(needed == 4, "%s reported %u bytes", label, static_cast<unsigned>(needed));
      if (call.outputSize < 4) {
        FUZZ_CHECK(result == ERROR_INSUFFICIENT_BUFFER && outputUntouched(0), "%s into %u bytes gave %u", label,
                   static_cast<unsigned>(call.outputSize), static_cast<unsigned>(result));
        break;
      }
      if (!withOutput || (call.command == kPortExists && !withInput)) break;
      DWORD value = 0;
      memcpy(&value, output.data(), sizeof value);
      FUZZ_CHECK(result == ERROR_SUCCESS && outputUntouched(4), "%s gave %u", label, static_cast<unsigned>(result));
      if (call.command == kPortExists) {
        FUZZ_CHECK(value == 0 || value == 1, "PortExists answered %u", static_cast<unsigned>(value));
        // The spooler lists its own ports LPT1:, COM1: and FILE: (and those of the monitors it holds: none).
        bool local = false;
        for (const char16_t* port : {u"LPT1:", u"COM1:", u"FILE:"}) local |= EqualIgnoringAsciiCase(name, port);
        if (IsAsciiOnly(name)) {
          FUZZ_CHECK(value == (local ? 1u : 0u), "PortExists of \"%s\" answered %u", Printable(name).c_str(),
                     static_cast<unsigned>(value));
        }
      } else if (!*retryTimeoutSet) {
        FUZZ_CHECK(value == 45, "GetTransmissionRetryTimeout without a stored value answered %u",
                   static_cast<unsigned>(value));
      }
      break;
    }
    case kGetDefaultCommConfig:
      if (call.outputSize < 52) {
        if (!call.nullNeeded) FUZZ_CHECK(needed == 52, "GetDefaultCommConfig reported %u", static_cast<unsigned>(needed));
        FUZZ_CHECK(result == ERROR_INSUFFICIENT_BUFFER && outputUntouched(0), "GetDefaultCommConfig into %u bytes gave %u",
                   static_cast<unsigned>(call.outputSize), static_cast<unsigned>(result));
      }
      break;
    case kConfigureLPTPortCommandOK:
      if (terminated) {
        FUZZ_CHECK(result == ERROR_SUCCESS, "ConfigureLPTPortCommandOK gave %u", static_cast<unsigned>(result));
        *retryTimeoutSet = true;
      }
      FUZZ_CHECK(outputUntouched(0) && needed == kNeededMark, "ConfigureLPTPortCommandOK wrote an output");
      break;
    case kAddPort: {
      FUZZ_CHECK(outputUntouched(0) && needed == kNeededMark, "AddPort wrote an output");
      std::vector<std::u16string> portsAfter = ListedPorts(monitor);
      if (result == ERROR_SUCCESS) {
        // The name fills the input exactly, terminator included.
        FUZZ_CHECK(withInput && (name.size() + 1) * 2 == call.inputSize, "AddPort took a %u-byte input for \"%s\"",
                   static_cast<unsigned>(call.inputSize), Printable(name).c_str());
        std::vector<std::u16string> expected = portsBefore;
        expected.push_back(name);
        FUZZ_CHECK(portsAfter == expected && StoredPort(name), "AddPort of \"%s\" left list and store out of step",
                   Printable(name).c_str());
      } else {
        FUZZ_CHECK(portsAfter == portsBefore, "a failed AddPort (%u) changed the list", static_cast<unsigned>(result));
        if (!withInput || call.inputSize == 0) {
          FUZZ_CHECK(result == ERROR_INVALID_PARAMETER, "AddPort without input gave %u", static_cast<unsigned>(result));
        }
      }
      break;
    }
    case kDeletePort: {
      FUZZ_CHECK(outputUntouched(0) && needed == kNeededMark, "DeletePort wrote an output");
      if (!withInput) break;
      std::vector<std::u16string> portsAfter = ListedPorts(monitor);
      bool held = false;
      for (const std::u16string& port : portsBefore) held |= EqualIgnoringAsciiCase(port, name);
      if (result == ERROR_SUCCESS) {
        FUZZ_CHECK(portsAfter.size() + 1 == portsBefore.size(), "DeletePort of \"%s\" left %zu of %zu ports",
                   Printable(name).c_str(), portsAfter.size(), portsBefore.size());
        bool stillListed = false;
        for (const std::u16string& port : portsAfter) stillListed |= port == name;
        if (!stillListed) FUZZ_CHECK(!StoredPort(name), "DeletePort of \"%s\" kept its value", Printable(name).c_str());
      } else {
        FUZZ_CHECK(result == ERROR_FILE_NOT_FOUND && portsAfter == portsBefore, "DeletePort of \"%s\" gave %u",
                   Printable(name).c_str(), static_cast<unsigned>(result));
        if (IsAsciiOnly(name)) FUZZ_CHECK(!held, "DeletePort did not find the listed \"%s\"", Printable(name).c_str());
      }
      break;
    }
    case kPortIsValid: {
      FUZZ_CHECK(outputUntouched(0) && needed == kNeededMark, "PortIsValid wrote an output");
      if (!withInput) break;
      auto startsWith = [&](const char16_t* prefix) {
        return name.size() >= 3 && EqualIgnoringAsciiCase(name.substr(0, 3), prefix);
      };
      bool device = (startsWith(u"COM") || startsWith(u"LPT")) && name.back() == u':';
      if (device || EqualIgnoringAsciiCase(name, u"FILE:")) {
        FUZZ_CHECK(result == ERROR_SUCCESS, "PortIsValid refused \"%s\" with %u", Printable(name).c_str(),
                   static_cast<unsigned>(result));
      }
      break;
    }
    case kSetDefaultCommConfig: {
      FUZZ_CHECK(outputUntouched(0) && needed == kNeededMark, "SetDefaultCommConfig wrote an output");
      DWORD stated = 0;
      if (withInput && call.inputSize >= 4) memcpy(&stated, input.data(), sizeof stated);
      if (!withInput || call.inputSize < 4 || stated > call.inputSize) {
        FUZZ_CHECK(result == ERROR_INVALID_PARAMETER, "SetDefaultCommConfig of %u bytes stating %u gave %u",
                   static_cast<unsigned>(call.inputSize), static_cast<unsigned>(stated), static_cast<unsigned>(result));
      }
      break;
    }
    case kUnknown: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const Machine& machine = TheMachine();
  FuzzedDataProvider data(bytes, size);
  std::u16string rawObject;
  const char16_t* object = nullptr;
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: rawObject = hcy::fuzz::ConsumeWideText(data, 300); object = rawObject.c_str(); break;
    case 1: object = nullptr; break;
    default: object = data.PickValueInArray(kObjectNames); break;
  }
  const ACCESS_MASK access = data.ConsumeBool() ? SERVER_ACCESS_ADMINISTER : data.ConsumeIntegral<ACCESS_MASK>();
  const bool administrator = (access & SERVER_ACCESS_ADMINISTER) != 0;
  const bool secondHandle = data.ConsumeIntegralInRange<int>(0, 3) == 0;
  std::vector<Call> calls;
  const size_t count = data.ConsumeIntegralInRange<size_t>(1, kMaxCalls);
  for (size_t i = 0; i < count; ++i) calls.push_back(MakeCall(data));

  const LONGLONG liveBefore = PlatformTestLiveBlocks();
  HANDLE monitorHandle = nullptr;
  FUZZ_CHECK(InitializePrintMonitor2(machine.init, &monitorHandle) != nullptr, "InitializePrintMonitor2 failed: %u",
             static_cast<unsigned>(GetLastError()));
  MonitorContext* monitor = static_cast<MonitorContext*>(monitorHandle);

  HANDLE handle = reinterpret_cast<HANDLE>(1);
  BOOL opened = XcvOpenPort(monitorHandle, object, access, &handle);
  if (object == nullptr) {
    FUZZ_CHECK(!opened && handle == nullptr, "XcvOpenPort of a null name gave %d", opened);
  } else {
    FUZZ_CHECK(opened && handle != nullptr && monitor->xcvEntries == handle, "XcvOpenPort of \"%s\" failed: %u",
               Printable(object).c_str(), static_cast<unsigned>(GetLastError()));
    XcvEntry* entry = static_cast<XcvEntry*>(handle);
    FUZZ_CHECK(std::u16string(entry->name) == object && entry->grantedAccess == access,
               "the handle keeps \"%s\" and 0x%X", Printable(entry->name).c_str(), entry->grantedAccess);

    HANDLE other = nullptr;
    if (secondHandle) {
      FUZZ_CHECK(XcvOpenPort(monitorHandle, u"COM1:", 0, &other) && entry->next == other, "a second handle");
    }
    bool retryTimeoutSet = false;
    for (const Call& call : calls) RunCall(call, entry, administrator, monitor, &retryTimeoutSet);
    FUZZ_CHECK(XcvClosePort(handle), "XcvClosePort failed");
    FUZZ_CHECK(monitor->xcvEntries == other, "the closed handle is still listed");
    if (other != nullptr) FUZZ_CHECK(XcvClosePort(other) && monitor->xcvEntries == nullptr, "closing the second handle");
  }
  Shutdown(monitorHandle);
  FUZZ_CHECK(PlatformTestLiveBlocks() == liveBefore, "%lld heap blocks were left after Shutdown",
             static_cast<long long>(PlatformTestLiveBlocks() - liveBefore));

  // No file appears or disappears on the C: drive.
  std::set<std::string> files;
  ListTree(machine.driveC, "", &files);
  FUZZ_CHECK(files == machine.files, "the C: drive holds %zu entries instead of %zu", files.size(), machine.files.size());
  // The next input starts from the same registry.
  if (ReadWholeFile(machine.registryFile) != machine.registry) {
    hcy::fuzz::ReplaceHostFile(machine.registryFile, machine.registry.data(), machine.registry.size());
  }
  return 0;
}
