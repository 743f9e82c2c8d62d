/*
 * Exercises the spooler's monitor host, its registry callbacks and EnumPortsW from outside, using
 * a test monitor library that reports to a shared probe. A monitor reads its settings from its
 * registry key while it initializes, so tests write them before SpoolerStart and restart the host
 * when they change one later. Checks then compare three views: what the spooler returns, what the
 * probe recorded and what the registry holds. RegistryCallbackTest skips the host and calls the
 * callback table directly, while EnumPortsTest runs two monitors and checks the returned buffer
 * byte by byte.
 */
#include "spooler/spooler.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_cxx.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/spooler/test_monitor_probe.h"
#include "tests/support/last_error.h"

namespace {

using namespace hcy::test;

// Compares both ends of one start: the table and handle the spooler returns, and the MONITORINIT
// the monitor copied into the probe while it initialized.
TEST_F(SpoolerTest, HoldsARegisteredMonitorWithItsKeyAsRegistryRoot) {
  Install(u"Alpha", "alpha.dll");
  ASSERT_TRUE(SpoolerStart());

  ASSERT_EQ(SpoolerMonitorCount(), 1u);
  LPCWSTR name = nullptr;
  const MONITOR2* table = nullptr;
  HANDLE handle = nullptr;
  ASSERT_TRUE(SpoolerGetMonitor(0, &name, &table, &handle));
  EXPECT_EQ(std::u16string(name), u"Alpha");
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(SpoolerMonitorError(0), 0u);
  EXPECT_FALSE(SpoolerGetMonitor(1, &name, &table, &handle));

  ASSERT_EQ(Probe().monitors.size(), 1u);
  // The probe holds a copy of the structure, but pMonitorReg is still the spooler's pointer. Using
  // it here relies on the callback table staying valid after initialization has returned.
  const MONITORINIT& init = Probe().monitors[0].init;
  EXPECT_EQ(Probe().monitors[0].handle, handle);
  EXPECT_EQ(init.cbSize, sizeof(MONITORINIT));
  EXPECT_EQ(init.bLocal, TRUE);
  EXPECT_EQ(init.pszServerName, nullptr);
  EXPECT_NE(init.hSpooler, nullptr);
  ASSERT_NE(init.pMonitorReg, nullptr);
  const MONITORREG& reg = *init.pMonitorReg;
  EXPECT_EQ(reg.cbSize, sizeof(MONITORREG));
  // The callbacks have different function types, so they are cast to plain pointers to let one
  // loop check them.
  const void* callbacks[] = {
      reinterpret_cast<const void*>(reg.fpCreateKey),  reinterpret_cast<const void*>(reg.fpOpenKey),
      reinterpret_cast<const void*>(reg.fpCloseKey),   reinterpret_cast<const void*>(reg.fpDeleteKey),
      reinterpret_cast<const void*>(reg.fpEnumKey),    reinterpret_cast<const void*>(reg.fpQueryInfoKey),
      reinterpret_cast<const void*>(reg.fpSetValue),   reinterpret_cast<const void*>(reg.fpDeleteValue),
      reinterpret_cast<const void*>(reg.fpEnumValue),  reinterpret_cast<const void*>(reg.fpQueryValue)};
  for (const void* callback : callbacks) EXPECT_NE(callback, nullptr);

  // The root is the monitor's own key: what is written through it appears there.
  const char16_t marker[] = u"seen";
  // The size is in bytes and includes the terminator: "seen" is 5 characters of 2 bytes, so 10.
  ASSERT_EQ(reg.fpSetValue(init.hckRegistryRoot, u"Marker", REG_SZ, reinterpret_cast<const BYTE*>(marker),
                           sizeof marker, init.hSpooler),
            ERROR_SUCCESS);
  // Reads the value back by the key's full path instead of the handle, which proves that the
  // handle refers to this key.
  EXPECT_EQ(QueryText(MonitorKey(u"Alpha"), u"Marker"), u"seen");
}

TEST_F(SpoolerTest, StopShutsDownAndUnloadsEveryMonitorAndAllowsARestart) {
  Install(u"Alpha", "alpha.dll", {u"A1:"});
  Install(u"Beta", "beta.dll", {u"B1:"});
  ASSERT_TRUE(SpoolerStart());
  // A second start is refused while the host runs. The load count of 2 below shows that the
  // refused call loaded nothing again.
  EXPECT_FALSE(SpoolerStart());
  EXPECT_LAST_ERROR(ERROR_BUSY);
  ASSERT_EQ(Probe().monitors.size(), 2u);
  EXPECT_EQ(Probe().loads, 2);

  SpoolerStop();
  // The probe's entries outlive the monitors: Shutdown marks the entry with its handle and only
  // then deletes the monitor.
  for (const auto& seen : Probe().monitors) EXPECT_TRUE(seen.shutDown);
  EXPECT_EQ(Probe().unloads, 2);
  EXPECT_EQ(SpoolerMonitorCount(), 0u);

  ASSERT_TRUE(SpoolerStart());
  EXPECT_EQ(SpoolerMonitorCount(), 2u);
  // The probe's count is cumulative: 2 loads from the first start plus 2 from the restart.
  EXPECT_EQ(Probe().loads, 4);
}

// Each monitor except Alpha fails at a different stage, from reading the Driver value through
// loading the library and finding its entry point to initialization. A failed monitor keeps its
// place in the list along with its error, and the start as a whole still succeeds.
TEST_F(SpoolerTest, AMonitorThatCannotBeHeldKeepsItsErrorAndTheOthersRun) {
  Install(u"Alpha", "alpha.dll", {u"A1:"});
  ASSERT_EQ(AddTestMonitor(u"Ghost", u"missing.dll"), ERROR_SUCCESS);
  // Leaves a monitor key without a Driver value, so the lookup ends in ERROR_FILE_NOT_FOUND.
  RegCloseKey(CreateKey(MonitorKey(u"NoDriver")));
  // Driver exists here but is a number instead of a string, which must be reported as invalid data
  // and not as a missing value.
  SetDword(MonitorKey(u"NumberDriver"), u"Driver", 1);
  // This library can be loaded but lacks the monitor entry point, so the failure comes after
  // loading, unlike Ghost's.
  std::filesystem::copy_file(TEST_PROBE_PATH, root_.At("drive_c/Windows/System32/noentry.dll"));
  ASSERT_EQ(AddTestMonitor(u"NoEntry", u"noentry.dll"), ERROR_SUCCESS);
  Install(u"Refuses", "refuses.dll");
  SetDword(MonitorKey(u"Refuses"), u"TestInitError", ERROR_ACCESS_DENIED);
  Install(u"Silent", "silent.dll");
  // With this setting the monitor returns null and leaves last error 0. The spooler must still
  // report a failure, so ERROR_DLL_INIT_FAILED is expected in place of 0.
  SetDword(MonitorKey(u"Silent"), u"TestInitSilent", 1);

  ASSERT_TRUE(SpoolerStart());
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  const Case cases[] = {
      {u"Alpha", ERROR_SUCCESS},           {u"Ghost", ERROR_MOD_NOT_FOUND},
      {u"NoDriver", ERROR_FILE_NOT_FOUND}, {u"NumberDriver", ERROR_INVALID_DATA},
      {u"NoEntry", ERROR_PROC_NOT_FOUND},  {u"Refuses", ERROR_ACCESS_DENIED},
      {u"Silent", ERROR_DLL_INIT_FAILED},
  };
  ASSERT_EQ(SpoolerMonitorCount(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(hcy::Narrow(c.name));
    // Looks the monitor up by name, so the table above does not depend on the order in which the
    // spooler lists them.
    DWORD index = IndexOf(c.name);
    const MONITOR2* table = nullptr;
    HANDLE handle = nullptr;
    // The call succeeds for a failed monitor too, and the null table marks it as not running. The
    // name may be omitted by passing null.
    ASSERT_TRUE(SpoolerGetMonitor(index, nullptr, &table, &handle));
    EXPECT_EQ(SpoolerMonitorError(index), c.error);
    EXPECT_EQ(table != nullptr, c.error == ERROR_SUCCESS);
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(handle, nullptr);
    }
  }
  // The refusing monitors were unloaded again at once.
  EXPECT_EQ(Probe().loads, 3);
  // The 3 loads are Alpha, Refuses and Silent, whose library counts itself when loaded. The last
  // two fail to initialize and are unloaded, which leaves only Alpha's.
  EXPECT_EQ(Probe().unloads, 2);
}

TEST_F(SpoolerTest, StartsWithNoMonitorsAndRefusesAMalformedRegistry) {
  ASSERT_TRUE(SpoolerStart());
  EXPECT_EQ(SpoolerMonitorCount(), 0u);
  // Both counters start at 99 so that a written value can be told from an untouched one. The
  // failing call must set needed but leave returned alone.
  DWORD needed = 99;
  DWORD returned = 99;
  // Without monitors only the spooler's own local ports are listed.
  EXPECT_FALSE(EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned));
  // Each name takes 6 characters of 2 bytes, so the strings need 36 bytes. With 8-byte pointers
  // the three records add 24, which makes 60.
  EXPECT_EQ(needed, 3 * sizeof(PORT_INFO_1W) + sizeof u"LPT1:" + sizeof u"COM1:" + sizeof u"FILE:");
  EXPECT_EQ(returned, 99u);
  // The host must be stopped first, or the next start would fail with ERROR_BUSY before showing
  // anything about the registry file.
  SpoolerStop();

  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the start reads it.
  std::ofstream(root_.At("registry/system.reg")) << "this is no registry file\n";
  EXPECT_FALSE(SpoolerStart());
  EXPECT_LAST_ERROR(ERROR_BADDB);
}

// Without the host, AddMonitorW registers only; the monitor is loaded when the host starts.
TEST_F(SpoolerTest, AddMonitorWritesTheDriverAndRefusesBadNames) {
  EXPECT_EQ(AddTestMonitor(u"Mon", u"mon.dll"), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(MonitorKey(u"Mon"), u"Driver"), u"mon.dll");
  // Monitor names compare without regard to case, so "mon" collides with "Mon". The refused call
  // must not replace the driver already stored.
  EXPECT_EQ(AddTestMonitor(u"mon", u"other.dll"), ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
  EXPECT_EQ(QueryText(MonitorKey(u"Mon"), u"Driver"), u"mon.dll");

  struct Case {
    LPCWSTR name;
    LPCWSTR driver;
    DWORD error;
  };
  // "Mon" is already registered, yet a missing or empty driver gives ERROR_INVALID_PARAMETER, so
  // arguments are checked before duplicates. A backslash is refused because it would make the name
  // a path of two keys.
  const Case cases[] = {{nullptr, u"a.dll", ERROR_INVALID_PARAMETER},
                        {u"", u"a.dll", ERROR_INVALID_PARAMETER},
                        {u"Mon", nullptr, ERROR_INVALID_PARAMETER},
                        {u"Mon", u"", ERROR_INVALID_PARAMETER},
                        {u"Two\\Levels", u"a.dll", ERROR_INVALID_NAME}};
  for (const auto& c : cases) {
    MONITOR_INFO_2W info{const_cast<LPWSTR>(c.name), nullptr, const_cast<LPWSTR>(c.driver)};
    EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_LAST_ERROR(c.error);
  }
}

// ---- Registry callbacks ---------------------------------------------------------------

class RegistryCallbackTest : public SpoolerTest {
 protected:
  // Builds the same structure a monitor receives, but without loading one, so the tests can call
  // the callbacks directly. Only init_ is owned; the other members are taken from it and become
  // invalid when it is freed.
  void SetUp() override {
    SpoolerTest::SetUp();
    ASSERT_TRUE(SpoolerCreateMonitorInit(u"Cb", &init_));
    reg_ = init_->pMonitorReg;
    root_key_ = init_->hckRegistryRoot;
    spooler_ = init_->hSpooler;
  }
  void TearDown() override {
    SpoolerFreeMonitorInit(init_);
    SpoolerTest::TearDown();
  }

  // Passes the size in bytes with the terminator: "one" becomes (3 + 1) * 2 = 8, the longest data
  // size that fpQueryInfoKey is later expected to report.
  LONG SetText(HANDLE key, LPCWSTR name, const std::u16string& text) {
    return reg_->fpSetValue(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)), spooler_);
  }
  // Returns just the result code. The name buffer is large enough for the short names used here,
  // so a failure does not come from its size.
  LONG EnumValue(DWORD index) {
    WCHAR name[32];
    DWORD chars = 32;
    return reg_->fpEnumValue(root_key_, index, name, &chars, nullptr, nullptr, nullptr, spooler_);
  }

  MONITORINIT* init_ = nullptr;
  const MONITORREG* reg_ = nullptr;
  HANDLE root_key_ = nullptr;
  HANDLE spooler_ = nullptr;
};

TEST_F(RegistryCallbackTest, EveryCallbackWorksOnTheRegistry) {
  HANDLE sub = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(reg_->fpCreateKey(root_key_, u"Sub", 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition, spooler_),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetText(sub, u"Alpha", u"one"), ERROR_SUCCESS);
  DWORD seven = 7;
  ASSERT_EQ(reg_->fpSetValue(sub, u"Beta", REG_DWORD, reinterpret_cast<BYTE*>(&seven), sizeof seven, spooler_),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryText(MonitorKey(u"Cb\\Sub"), u"Alpha"), u"one");

  DWORD type = REG_NONE;
  WCHAR text[16] = {};
  DWORD bytes = sizeof text;
  ASSERT_EQ(reg_->fpQueryValue(sub, u"Alpha", &type, reinterpret_cast<BYTE*>(text), &bytes, spooler_),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(text), u"one");

  // The key counts start at 9 and the value counts at 0, each different from the expected result,
  // so a field that was never written shows up.
  DWORD subKeys = 9, longestKey = 9, values = 0, longestValue = 0, longestData = 0;
  ASSERT_EQ(reg_->fpQueryInfoKey(sub, &subKeys, &longestKey, &values, &longestValue, &longestData, nullptr,
                                 nullptr, spooler_),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(longestValue, 5u);  // "Alpha", in characters
  EXPECT_EQ(longestData, 8u);   // "one" and its terminator

  // The value name's length travels in characters, both ways.
  WCHAR name[8];
  DWORD chars = 8;
  ASSERT_EQ(reg_->fpEnumValue(sub, 0, name, &chars, &type, nullptr, nullptr, spooler_), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Alpha");
  EXPECT_EQ(chars, 5u);
  // Room for 3 characters cannot hold "Alpha", which needs 5 and a terminator. The count is both
  // input and output, so it is set again before each call.
  chars = 3;
  EXPECT_EQ(reg_->fpEnumValue(sub, 0, name, &chars, nullptr, nullptr, nullptr, spooler_), ERROR_MORE_DATA);
  chars = 8;
  // The key holds two values, at indexes 0 and 1, so index 2 is the first one past the end.
  EXPECT_EQ(reg_->fpEnumValue(sub, 2, name, &chars, nullptr, nullptr, nullptr, spooler_), ERROR_NO_MORE_ITEMS);

  HANDLE again = nullptr;
  ASSERT_EQ(reg_->fpOpenKey(root_key_, u"Sub", KEY_READ, &again, spooler_), ERROR_SUCCESS);
  chars = 8;
  ASSERT_EQ(reg_->fpEnumKey(root_key_, 0, name, &chars, nullptr, spooler_), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Sub");
  chars = 8;
  EXPECT_EQ(reg_->fpEnumKey(root_key_, 1, name, &chars, nullptr, spooler_), ERROR_NO_MORE_ITEMS);

  ASSERT_EQ(reg_->fpDeleteValue(sub, u"Alpha", spooler_), ERROR_SUCCESS);
  // QueryText returns a failed read as text; "error 2" stands for ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(QueryText(MonitorKey(u"Cb\\Sub"), u"Alpha"), u"error 2");
  EXPECT_EQ(reg_->fpCloseKey(again, spooler_), ERROR_SUCCESS);
  EXPECT_EQ(reg_->fpCloseKey(sub, spooler_), ERROR_SUCCESS);
  // The handle is dead after the first close, and a second close must be reported instead of
  // succeeding quietly.
  EXPECT_EQ(reg_->fpCloseKey(sub, spooler_), ERROR_INVALID_HANDLE);
  ASSERT_EQ(reg_->fpDeleteKey(root_key_, u"Sub", spooler_), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKey(u"Cb\\Sub").c_str(), 0, KEY_READ, &gone),
            ERROR_FILE_NOT_FOUND);
}

// The spooler handle is the last argument of every callback. Each one must check it before
// touching the registry, and the calls are otherwise aimed at the open root key so that the
// refusal can be traced to that handle.
TEST_F(RegistryCallbackTest, EveryCallbackRefusesAnotherSpoolersHandle) {
  ASSERT_EQ(SetText(root_key_, u"Kept", u"kept"), ERROR_SUCCESS);
  HANDLE key = nullptr;
  DWORD number = 0;
  WCHAR name[8];
  const BYTE data[2] = {};
  using Call = std::function<LONG(HANDLE)>;
  const std::pair<const char*, Call> calls[] = {
      {"fpCreateKey", [&](HANDLE h) { return reg_->fpCreateKey(root_key_, u"New", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr, h); }},
      {"fpOpenKey", [&](HANDLE h) { return reg_->fpOpenKey(root_key_, nullptr, KEY_READ, &key, h); }},
      {"fpCloseKey", [&](HANDLE h) { return reg_->fpCloseKey(root_key_, h); }},
      {"fpDeleteKey", [&](HANDLE h) { return reg_->fpDeleteKey(root_key_, u"New", h); }},
      {"fpEnumKey", [&](HANDLE h) { number = 8; return reg_->fpEnumKey(root_key_, 0, name, &number, nullptr, h); }},
      {"fpQueryInfoKey", [&](HANDLE h) { return reg_->fpQueryInfoKey(root_key_, &number, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, h); }},
      {"fpSetValue", [&](HANDLE h) { return reg_->fpSetValue(root_key_, u"New", REG_SZ, data, sizeof data, h); }},
      {"fpDeleteValue", [&](HANDLE h) { return reg_->fpDeleteValue(root_key_, u"Kept", h); }},
      {"fpEnumValue", [&](HANDLE h) { number = 8; return reg_->fpEnumValue(root_key_, 0, name, &number, nullptr, nullptr, nullptr, h); }},
      {"fpQueryValue", [&](HANDLE h) { return reg_->fpQueryValue(root_key_, u"Kept", nullptr, nullptr, &number, h); }},
  };
  // Covers a null handle, an arbitrary number and a genuine handle of the wrong kind, so a mere
  // test for null would not be enough.
  const HANDLE strangers[] = {nullptr, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234)), root_key_};
  for (const auto& [callback, call] : calls) {
    for (HANDLE stranger : strangers) {
      DWORD before = SpoolerTestRegistryCallbackCount(callback);
      EXPECT_EQ(call(stranger), ERROR_INVALID_HANDLE) << callback;
      // Refused calls are counted as well, so the counter tells how often a callback was entered,
      // not how often it succeeded.
      EXPECT_EQ(SpoolerTestRegistryCallbackCount(callback), before + 1) << callback;
    }
  }
  // Nothing reached the registry: the root is still open, nothing was added or removed.
  EXPECT_EQ(QueryText(MonitorKey(u"Cb"), u"Kept"), u"kept");
  EXPECT_EQ(QueryText(MonitorKey(u"Cb"), u"New"), u"error 2");
  HKEY created = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKey(u"Cb\\New").c_str(), 0, KEY_READ, &created),
            ERROR_FILE_NOT_FOUND);
  // Writing through the root again proves that the refused fpCloseKey calls did not close it.
  EXPECT_EQ(SetText(root_key_, u"Still", u"open"), ERROR_SUCCESS);
}

TEST_F(RegistryCallbackTest, InjectedFailureStrikesTheChosenCall) {
  // Gives the root a value at index 0, so EnumValue(0) succeeds unless a failure is injected.
  ASSERT_EQ(SetText(root_key_, u"A", u"a"), ERROR_SUCCESS);
  constexpr LONG kInjected = ERROR_ACCESS_DENIED;
  struct Case {
    DWORD nth;
    BOOL andEveryLater;
    bool fails[4];  // which of the next four calls fail
  };
  // The position counts from 1. With {2, TRUE} the first call passes and calls 2 to 4 fail; with
  // {3, FALSE} only the third fails. Position 0 never strikes, even with every later call
  // included.
  const Case cases[] = {
      {1, FALSE, {true, false, false, false}},
      {3, FALSE, {false, false, true, false}},
      {2, TRUE, {false, true, true, true}},
      {0, TRUE, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "nth " << c.nth << " every later " << c.andEveryLater);
    // Positions count from this call on: the calls made in earlier rounds do not use up the new
    // round's count.
    ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpEnumValue", kInjected, c.nth, c.andEveryLater));
    DWORD before = SpoolerTestRegistryCallbackCount("fpEnumValue");
    for (bool fails : c.fails) EXPECT_EQ(EnumValue(0), fails ? kInjected : ERROR_SUCCESS);
    EXPECT_EQ(SpoolerTestRegistryCallbackCount("fpEnumValue"), before + 4);
    // Other callbacks are not affected.
    DWORD bytes = 0;
    EXPECT_EQ(reg_->fpQueryValue(root_key_, u"A", nullptr, nullptr, &bytes, spooler_), ERROR_SUCCESS);
    // Clears the failure before the next round, since one armed for every later call would
    // otherwise stay in force.
    SpoolerTestClearFailures();
  }
  EXPECT_EQ(EnumValue(0), ERROR_SUCCESS);
  // An unknown callback name is refused when arming, while asking for its count simply gives 0.
  EXPECT_FALSE(SpoolerTestFailRegistryCallback("fpNoSuchCallback", kInjected, 1, FALSE));
  EXPECT_EQ(SpoolerTestRegistryCallbackCount("fpNoSuchCallback"), 0u);
}

TEST_F(SpoolerTest, InjectedFailureReachesAMonitorWithoutTouchingTheRegistry) {
  Install(u"Alpha", "alpha.dll", {u"A1:"});
  // The test monitor reads its settings with fpQueryValue when it starts.
  ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpQueryValue", ERROR_CANTREAD, 1, TRUE));
  ASSERT_TRUE(SpoolerStart());
  // The monitor gives up at its first failed setting and passes the callback's result on as its
  // last error, which the spooler keeps for it. The start itself still succeeds.
  EXPECT_EQ(SpoolerMonitorError(0), static_cast<DWORD>(ERROR_CANTREAD));
  EXPECT_GE(SpoolerTestRegistryCallbackCount("fpQueryValue"), 1u);
}

// ---- EnumPortsW -----------------------------------------------------------------------

class EnumPortsTest : public SpoolerTest {
 protected:
  // The port names differ in length and one monitor has two ports, so a wrong offset or a wrong
  // order between monitors cannot go unnoticed.
  void SetUp() override {
    SpoolerTest::SetUp();
    Install(u"Alpha", "alpha.dll", {u"A1:", u"ALPHA_LONGER_PORT:"});
    Install(u"Beta", "beta.dll", {u"B:"});
    ASSERT_TRUE(SpoolerStart());
  }

  static size_t RecordSize(DWORD level) { return level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W); }
  static size_t Bytes(const std::u16string& text) { return (text.size() + 1) * sizeof(WCHAR); }

  // The strings each port carries at `level`, in the order they are packed.
  static bool IsLocal(const std::u16string& port) { return port == u"LPT1:" || port == u"COM1:" || port == u"FILE:"; }
  // The order matters: ExpectLayout walks these strings downwards from the end of the buffer and
  // expects each one at an exact address.
  static std::vector<std::u16string> Strings(DWORD level, const std::u16string& port) {
    if (level == 1) return {port};
    if (IsLocal(port)) return {port, u"Local Port", u"Local Port"};
    return {port, u"Test Monitor", u"Test port"};
  }
  // LPT1: and COM1: can be read as well as written; FILE: and the test monitor's ports are write
  // only.
  static DWORD Type(const std::u16string& port) {
    if (!IsLocal(port) || port == u"FILE:") return PORT_TYPE_WRITE;
    return PORT_TYPE_WRITE | PORT_TYPE_READ;
  }

  // At level 1 the names take 8 + 38 + 6 + 3 * 12 = 88 bytes. With 8-byte pointers the six records
  // add 48, so 136 bytes are expected.
  size_t ExpectedBytes(DWORD level) const {
    size_t total = 0;
    for (const auto& port : ports_) {
      total += RecordSize(level);
      for (const auto& text : Strings(level, port)) total += Bytes(text);
    }
    return total;
  }

  // Checks the records and that the strings are packed from `size` downwards, port by
  // port, each exactly below the previous one.
  void ExpectLayout(DWORD level, const std::vector<BYTE>& buffer, size_t size) const {
    const BYTE* end = buffer.data() + size;
    for (size_t i = 0; i < ports_.size(); ++i) {
      SCOPED_TRACE(hcy::Narrow(ports_[i]));
      std::vector<LPWSTR> pointers;
      if (level == 1) {
        PORT_INFO_1W info;
        // Copies the record out of the byte buffer instead of casting, so the check does not
        // depend on the buffer's alignment.
        memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
        pointers = {info.pName};
      } else {
        PORT_INFO_2W info;
        memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
        pointers = {info.pPortName, info.pMonitorName, info.pDescription};
        EXPECT_EQ(info.fPortType, Type(ports_[i]));
        EXPECT_EQ(info.Reserved, 0u);
      }
      std::vector<std::u16string> texts = Strings(level, ports_[i]);
      for (size_t s = 0; s < texts.size(); ++s) {
        end -= Bytes(texts[s]);
        // Compares addresses as well as text: each pointer must lead into the caller's own buffer,
        // not into memory the spooler or a monitor used on the way.
        EXPECT_EQ(reinterpret_cast<const BYTE*>(pointers[s]), end);
        EXPECT_EQ(std::u16string(pointers[s]), texts[s]);
      }
    }
    // Any spare room must lie between the last record and the lowest string. At the exact size the
    // two meet; with 16 extra bytes the gap is 16.
    EXPECT_EQ(end, buffer.data() + ports_.size() * RecordSize(level) + (size - ExpectedBytes(level)));
  }

  // The monitors' ports, then the spooler's own.
  const std::vector<std::u16string> ports_ = {u"A1:", u"ALPHA_LONGER_PORT:", u"B:", u"LPT1:", u"COM1:", u"FILE:"};
};

TEST_F(EnumPortsTest, PacksEveryMonitorsPortsAtTheExactSizeAndFromTheEnd) {
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const DWORD expected = static_cast<DWORD>(ExpectedBytes(level));
    DWORD needed = 0;
    DWORD returned = 77;
    EXPECT_FALSE(EnumPortsW(nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, expected);
    EXPECT_EQ(returned, 77u);

    // One byte short: refused, nothing written, the count left alone.
    std::vector<BYTE> buffer(expected + 16, 0xCD);
    needed = 0;
    EXPECT_FALSE(EnumPortsW(nullptr, level, buffer.data(), expected - 1, &needed, &returned));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, expected);
    EXPECT_EQ(returned, 77u);
    // The buffer was filled with 0xCD, so a single changed byte would lower this count.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xCD), static_cast<long>(buffer.size()));

    for (DWORD size : {expected, expected + 16}) {
      SCOPED_TRACE(testing::Message() << "buffer " << size);
      // Refills the buffer so that correct data left from the previous size cannot pass for the
      // result of this one.
      std::fill(buffer.begin(), buffer.end(), 0xCD);
      ASSERT_TRUE(EnumPortsW(nullptr, level, buffer.data(), size, &needed, &returned));
      EXPECT_EQ(needed, expected);
      EXPECT_EQ(returned, ports_.size());
      ExpectLayout(level, buffer, size);
    }
  }
}

TEST_F(EnumPortsTest, RefusesBadArguments) {
  std::vector<BYTE> buffer(4096);
  DWORD needed = 0;
  DWORD returned = 0;
  struct Case {
    const char* what;
    DWORD level;
    LPBYTE ports;
    DWORD size;
    LPDWORD needed;
    LPDWORD returned;
    DWORD error;
  };
  const Case cases[] = {
      {"level 0", 0, buffer.data(), 4096, &needed, &returned, ERROR_INVALID_LEVEL},
      {"level 3", 3, buffer.data(), 4096, &needed, &returned, ERROR_INVALID_LEVEL},
      {"no needed", 1, buffer.data(), 4096, nullptr, &returned, ERROR_INVALID_PARAMETER},
      {"no count", 1, buffer.data(), 4096, &needed, nullptr, ERROR_INVALID_PARAMETER},
      {"null buffer with a size", 1, nullptr, 16, &needed, &returned, 1784},
  };
  for (const auto& c : cases) {
    // Clears the last error so that a code left by the previous case cannot satisfy this one.
    SetLastError(0);
    EXPECT_FALSE(EnumPortsW(nullptr, c.level, c.ports, c.size, c.needed, c.returned)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
}

TEST_F(EnumPortsTest, AMonitorsEnumerationFailureFailsTheCall) {
  // SetUp has already started the host, and a monitor reads its settings only while it
  // initializes, so the new value needs a restart.
  SpoolerStop();
  SetDword(MonitorKey(u"Beta"), u"TestEnumError", ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_TRUE(SpoolerStart());
  std::vector<BYTE> buffer(4096);
  DWORD needed = 0;
  DWORD returned = 0;
  // Alpha's ports can still be listed and the buffer has ample room, but one failing monitor fails
  // the whole call with its own error instead of giving a partial list.
  EXPECT_FALSE(EnumPortsW(nullptr, 1, buffer.data(), 4096, &needed, &returned));
  EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(EnumPortsTest, ConcurrentCallersGetTheSameList) {
  const DWORD expected = static_cast<DWORD>(ExpectedBytes(2));
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (size_t t = 0; t < good.size(); ++t) {
    // The index is captured by value because the loop changes it. Everything else is captured by
    // reference and stays alive until the joins below. Each thread has its own buffer and writes
    // only its own element of good, so no lock is needed.
    threads.emplace_back([&, t] {
      std::vector<BYTE> buffer(expected);
      for (int i = 0; i < 50; ++i) {
        DWORD needed = 0;
        DWORD returned = 0;
        // Index 2 is the first port after Alpha's two, so finding "B:" there shows that the lists
        // were joined in order.
        if (EnumPortsW(nullptr, 2, buffer.data(), expected, &needed, &returned) && returned == ports_.size() &&
            std::u16string(reinterpret_cast<PORT_INFO_2W*>(buffer.data())[2].pPortName) == u"B:") {
          ++good[t];
        }
      }
    });
  }
  // The counts may be read only after every thread has finished. The threads just count, and the
  // checks run here on the test's own thread.
  for (auto& thread : threads) thread.join();
  for (int count : good) EXPECT_EQ(count, 50);
}

}  // namespace
