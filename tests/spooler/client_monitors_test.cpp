// The spooler's client calls for monitors: AddMonitorW, DeleteMonitorW and EnumMonitorsW.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/spooler/test_monitor_probe.h"
#include "tests/support/client_api.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

// Checks the add, delete and enumerate calls for print monitors against a live spooler, looking at
// each result from several sides: the returned error, the registry, the spooler's own count and
// port list, and the probe that the test monitor reports to. Registry keys and library files are
// put in place first, then the spooler starts, and only then do the calls run. Tables of bad
// arguments confirm the error codes, and later checks confirm that refused calls changed nothing.
// Two tests stop a thread inside a monitor, one through a job gate and one through the probe, to
// fix the moment at which a deletion arrives.
const std::u16string kPrinters = SPOOLER_PRINTERS_KEY;

// The bytes of the host's environment name, terminator included.
size_t EnvironmentBytes() { return (std::u16string(SPOOLER_ENVIRONMENT).size() + 1) * sizeof(char16_t); }

// Runs `fn` on a thread that impersonates an account that is not the administrator.
template <typename Fn>
void AsAnotherUser(Fn fn) {
  HANDLE token = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(65534, &token));
  // The thread receives only the address of `fn`, which lives in this frame. Callers read what
  // `fn` stored as soon as this returns, so the call has to have finished by then.
  ASSERT_TRUE(SpoolerTestRunOnThread([](void* data) { (*static_cast<Fn*>(data))(); }, &fn, token));
  CloseHandle(token);
}

// The names of EnumPortsW at level 1.
std::vector<std::u16string> PortNames() {
  DWORD needed = 0;
  DWORD returned = 0;
  // The first call has no buffer and serves only to learn the size, so its result is ignored. The
  // second call fills a buffer of exactly that size.
  EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &returned)) << GetLastError();
  std::vector<std::u16string> names;
  // Each pName points to text outside its record, so the names are copied into strings that
  // outlive the buffer.
  for (DWORD i = 0; i < returned; ++i) names.emplace_back(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
  return names;
}

// Compares exactly, case included, and asks the spooler afresh each time, so a call before and one
// after a deletion can differ.
bool Listed(const std::u16string& port) {
  for (const auto& name : PortNames()) {
    if (name == port) return true;
  }
  return false;
}

// Adds to the spooler fixture what these tests share: placing files and printer keys, and wrappers
// that turn the BOOL plus last-error convention into one DWORD that a table row can be compared
// with.
class ClientMonitorsTest : public SpoolerTest {
 protected:
  // Places a copy of the test monitor as `file` without registering it.
  void PlaceLibrary(const std::string& file) {
    // Without overwrite_existing, copy_file reports an error when the target is already there.
    std::filesystem::copy_file(TEST_MONITOR_PATH, root_.At("drive_c/Windows/System32/" + file),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // A printer as the registry keeps it: its key with the port.
  void PutPrinter(const std::u16string& name, const std::u16string& port) {
    // The size counts the terminator: "A1:" has three characters, so (3 + 1) * 2 = 8 bytes are
    // stored.
    SetValue(kPrinters + u"\\" + name, u"Port", REG_SZ, port.c_str(), (port.size() + 1) * sizeof(WCHAR));
  }
  static DWORD AddMonitor(LPCWSTR server, DWORD level, LPCWSTR name, LPCWSTR environment, LPCWSTR library) {
    // A level 2 record is passed whatever `level` says, so the level 1 row of the table is turned
    // down for its level alone.
    MONITOR_INFO_2W info{const_cast<LPWSTR>(name), const_cast<LPWSTR>(environment), const_cast<LPWSTR>(library)};
    // Clearing the error first keeps a code left by an earlier call from being taken for this
    // one's.
    SetLastError(0);
    return AddMonitorW(const_cast<LPWSTR>(server), level, reinterpret_cast<LPBYTE>(&info)) ? ERROR_SUCCESS
                                                                                           : GetLastError();
  }
  static DWORD DeleteMonitor(LPCWSTR server, LPCWSTR environment, LPCWSTR name) {
    SetLastError(0);
    return DeleteMonitorW(const_cast<LPWSTR>(server), const_cast<LPWSTR>(environment), const_cast<LPWSTR>(name))
               ? ERROR_SUCCESS
               : GetLastError();
  }

  // It acts only on a job whose request names JobGate::Hook and this object; the tests that submit
  // no such job leave it idle.
  JobGate gate_{SPOOLER_STEP_AFTER_WRITE, 1};  // holds a job after its first write
};

// While the host runs, AddMonitorW loads and initialises the monitor at once: its ports are
// the spooler's from then on.
TEST_F(ClientMonitorsTest, AddMonitorWhileRunningHoldsItAtOnce) {
  ASSERT_TRUE(SpoolerStart());
  PlaceLibrary("late.dll");
  // A REG_MULTI_SZ ends each string with a null and the list with another. "L1:" plus two nulls is
  // 5 characters, and size() counts the nulls, so 10 bytes are written.
  std::u16string ports = std::u16string(u"L1:") + u'\0' + u'\0';
  // This goes in before the add, so the monitor finds its port when it is initialised. The key
  // then exists without a Driver value, and that does not count as registered: the add below still
  // succeeds.
  SetValue(MonitorKey(u"Late"), u"TestPorts", REG_MULTI_SZ, ports.data(), ports.size() * sizeof(WCHAR));
  EXPECT_EQ(AddMonitor(nullptr, 2, u"Late", SPOOLER_ENVIRONMENT, u"late.dll"), ERROR_SUCCESS);
  EXPECT_EQ(Probe().loads, 1);
  ASSERT_EQ(SpoolerMonitorCount(), 1u);
  const MONITOR2* table = nullptr;
  ASSERT_TRUE(SpoolerGetMonitor(0, nullptr, &table, nullptr));
  EXPECT_NE(table, nullptr);
  EXPECT_TRUE(Listed(u"L1:"));
  EXPECT_EQ(QueryText(MonitorKey(u"Late"), u"Driver"), u"late.dll");

  // A monitor that cannot be held is not registered either.
  std::filesystem::copy_file(TEST_PROBE_PATH, root_.At("drive_c/Windows/System32/noentry.dll"));
  // One call and the error it must give; `what` names the row when a check fails.
  struct Case {
    const char* what;
    LPCWSTR server;
    DWORD level;
    LPCWSTR name;
    LPCWSTR environment;
    LPCWSTR library;
    DWORD error;
  };
  // The order of checks shows in some rows. "LATE" matches "Late" regardless of case, and
  // other.dll was never placed, yet the error is about the name, so registration is checked before
  // the library is loaded. A null environment is accepted, since the Ghost row gets as far as
  // loading.
  const Case cases[] = {
      {"level 1", nullptr, 1, u"Other", nullptr, u"late.dll", ERROR_INVALID_LEVEL},
      {"no name", nullptr, 2, nullptr, nullptr, u"late.dll", ERROR_INVALID_PARAMETER},
      {"empty name", nullptr, 2, u"", nullptr, u"late.dll", ERROR_INVALID_PARAMETER},
      {"no library", nullptr, 2, u"Other", nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"name with a backslash", nullptr, 2, u"Two\\Levels", nullptr, u"late.dll", ERROR_INVALID_NAME},
      {"another environment", nullptr, 2, u"Other", u"Windows IA64", u"late.dll", 1805},
      {"another server", u"\\\\elsewhere", 2, u"Other", nullptr, u"late.dll", ERROR_INVALID_NAME},
      {"registered", nullptr, 2, u"LATE", nullptr, u"other.dll", ERROR_PRINT_MONITOR_ALREADY_INSTALLED},
      {"the local port monitor", nullptr, 2, u"Local Port", nullptr, u"x.dll", ERROR_PRINT_MONITOR_ALREADY_INSTALLED},
      {"no such library", nullptr, 2, u"Ghost", nullptr, u"missing.dll", ERROR_MOD_NOT_FOUND},
      {"no entry point", nullptr, 2, u"NoEntry", nullptr, u"noentry.dll", ERROR_PROC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddMonitor(c.server, c.level, c.name, c.environment, c.library), c.error) << c.what;
  }
  EXPECT_EQ(SpoolerMonitorCount(), 1u);
  // QueryText gives "error 2" for a value that is not there, so a failed load leaves no Driver
  // entry behind.
  EXPECT_EQ(QueryText(MonitorKey(u"Ghost"), u"Driver"), u"error 2");
  EXPECT_EQ(QueryText(MonitorKey(u"NoEntry"), u"Driver"), u"error 2");
  EXPECT_EQ(QueryText(MonitorKey(u"Late"), u"Driver"), u"late.dll");
  SetLastError(0);
  // Called directly because the AddMonitor helper always passes the address of a record and cannot
  // pass null.
  EXPECT_FALSE(AddMonitorW(nullptr, 2, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);

  // Impersonating another account is tried only as root. This returns from the whole test, so
  // checks that do not need root belong above it.
  if (geteuid() != 0) return;
  PlaceLibrary("user.dll");
  DWORD error = 0;
  AsAnotherUser([&] { error = AddMonitor(nullptr, 2, u"User", nullptr, u"user.dll"); });
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(QueryText(MonitorKey(u"User"), u"Driver"), u"error 2");
}

// A monitor whose port a printer uses stays; one without is unregistered, shut down and
// unloaded at once, and its ports are gone from the spooler.
TEST_F(ClientMonitorsTest, DeleteMonitorRefusesOneInUseAndUnloadsTheOthers) {
  Install(u"Alpha", "alpha.dll", {u"A1:"});
  Install(u"Beta", "beta.dll", {u"B1:", u"B2:"});
  // The port is written in lower case while the monitor offers "A1:", so the refusal below also
  // shows that ports are matched without regard to case.
  PutPrinter(u"On Alpha", u"a1:");
  EXPECT_EQ(DeleteMonitor(nullptr, nullptr, u"Beta"), 1062u);  // ERROR_SERVICE_NOT_ACTIVE
  ASSERT_TRUE(SpoolerStart());
  // Two loads show that the deletion refused before the start left Beta registered.
  ASSERT_EQ(Probe().loads, 2);

  EXPECT_EQ(DeleteMonitor(nullptr, nullptr, u"Alpha"), static_cast<DWORD>(ERROR_PRINT_MONITOR_IN_USE));
  EXPECT_EQ(QueryText(MonitorKey(u"Alpha"), u"Driver"), u"alpha.dll");
  EXPECT_TRUE(Listed(u"A1:"));

  // Both the lower-case name and the explicitly named environment are accepted here.
  EXPECT_EQ(DeleteMonitor(nullptr, SPOOLER_ENVIRONMENT, u"beta"), ERROR_SUCCESS);
  EXPECT_EQ(Probe().unloads, 1);
  {
    // The probe is shared with monitor code that may run on other threads, so its list is read
    // under its lock.
    std::lock_guard<std::mutex> guard(Probe().lock);
    int shutDown = 0;
    for (const auto& seen : Probe().monitors) shutDown += seen.shutDown ? 1 : 0;
    EXPECT_EQ(shutDown, 1);
  }
  EXPECT_EQ(QueryText(MonitorKey(u"Beta"), u"TestPorts"), u"error 2");  // the whole key went
  EXPECT_FALSE(Listed(u"B1:"));
  EXPECT_EQ(SpoolerMonitorCount(), 1u);

  struct Case {
    const char* what;
    LPCWSTR server;
    LPCWSTR environment;
    LPCWSTR name;
    DWORD error;
  };
  // Alpha's port is still used by a printer here, yet the last two rows expect errors about the
  // environment and the server. Those arguments are therefore checked before use of the port is.
  const Case cases[] = {
      {"deleted already", nullptr, nullptr, u"Beta", ERROR_UNKNOWN_PRINT_MONITOR},
      {"never registered", nullptr, nullptr, u"Nobody", ERROR_UNKNOWN_PRINT_MONITOR},
      {"the local port monitor", nullptr, nullptr, u"Local Port", ERROR_NOT_SUPPORTED},
      {"no name", nullptr, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"another environment", nullptr, u"Windows IA64", u"Alpha", 1805},
      {"another server", u"\\\\elsewhere", nullptr, u"Alpha", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) EXPECT_EQ(DeleteMonitor(c.server, c.environment, c.name), c.error) << c.what;

  // Removing the printer's key frees the port without a restart. It comes before the attempt by
  // another user, so that the denial there cannot be confused with the in-use error.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kPrinters + u"\\On Alpha").c_str()), ERROR_SUCCESS);
  if (geteuid() == 0) {
    DWORD error = 0;
    AsAnotherUser([&] { error = DeleteMonitor(nullptr, nullptr, u"Alpha"); });
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(QueryText(MonitorKey(u"Alpha"), u"Driver"), u"alpha.dll");
  }
  EXPECT_EQ(DeleteMonitor(nullptr, nullptr, u"Alpha"), ERROR_SUCCESS);
  EXPECT_EQ(Probe().unloads, 2);
  EXPECT_EQ(SpoolerMonitorCount(), 0u);
  EXPECT_EQ(PortNames().size(), 3u);  // the spooler's own ports only
}

// A monitor a job still runs in is unregistered and no longer held, but stays loaded, not
// shut down: the job ends inside it.
TEST_F(ClientMonitorsTest, DeleteMonitorLeavesAMonitorAJobRunsInLoaded) {
  Install(u"Alpha", "alpha.dll", {u"A1:"});
  PutPrinter(u"On Alpha", u"A1:");
  ASSERT_TRUE(SpoolerStart());
  std::vector<BYTE> data(100, 0x5A);
  SpoolerJobRequest request{};
  request.printer = u"On Alpha";
  request.data = data.data();
  request.dataBytes = static_cast<DWORD>(data.size());
  request.stepHook = &JobGate::Hook;
  request.stepContext = &gate_;
  DWORD id = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id)) << GetLastError();
  // The job must be inside the monitor before anything is taken away; otherwise the deletion could
  // run before the job has reached the port.
  ASSERT_TRUE(gate_.WaitReached());
  // With the printer gone, the registry no longer marks the port as used, so the running job is
  // the only thing left that holds on to the monitor.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kPrinters + u"\\On Alpha").c_str()), ERROR_SUCCESS);

  EXPECT_EQ(DeleteMonitor(nullptr, nullptr, u"Alpha"), ERROR_SUCCESS);
  EXPECT_EQ(SpoolerMonitorCount(), 0u);
  EXPECT_EQ(QueryText(MonitorKey(u"Alpha"), u"Driver"), u"error 2");
  EXPECT_EQ(Probe().unloads, 0);
  // Released only after the checks above, so they all see the job still stopped. The rest of the
  // job then runs in the library's code and must still accept all 100 bytes.
  gate_.Release();
  SpoolerJobResult result{};
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
  EXPECT_EQ(result.bytesAccepted, data.size());
  EXPECT_TRUE(result.endDocResult);
  {
    std::lock_guard<std::mutex> guard(Probe().lock);
    ASSERT_EQ(Probe().monitors.size(), 1u);
    EXPECT_FALSE(Probe().monitors[0].shutDown);
  }
  // Stopping the spooler does not unload the library either, as the monitor was already given up
  // by the deletion.
  SpoolerStop();
  EXPECT_EQ(Probe().unloads, 0);
}

// "Local Port" first, then the registered monitors in registry order, held or not; the
// records come first and their strings after them, filling the buffer exactly.
TEST_F(ClientMonitorsTest, EnumMonitorsListsTheLocalPortMonitorAndEveryRegisteredOne) {
  Install(u"Alpha", "alpha.dll", {u"A1:"});
  // Registered with a library that was never placed, so it stands for an entry the spooler cannot
  // hold but must still list.
  ASSERT_EQ(AddTestMonitor(u"Ghost", u"missing.dll"), ERROR_SUCCESS);
  DWORD needed = 0;
  DWORD returned = 99;
  SetLastError(0);
  EXPECT_FALSE(EnumMonitorsW(nullptr, 1, nullptr, 0, &needed, &returned));
  EXPECT_LAST_ERROR(1062u);  // ERROR_SERVICE_NOT_ACTIVE
  ASSERT_TRUE(SpoolerStart());

  const char16_t* names[] = {u"Local Port", u"Alpha", u"Ghost"};
  const char16_t* libraries[] = {u"localspl.dll", u"alpha.dll", u"missing.dll"};
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE("level " + std::to_string(level));
    size_t record = level == 1 ? sizeof(MONITOR_INFO_1W) : sizeof(MONITOR_INFO_2W);
    // sizeof on a literal includes its terminator, so the names take 22 + 12 + 12 = 46 bytes. With
    // 8-byte pointers a level 1 record is 8 bytes, giving 3 * 8 + 46 = 70. Level 2 adds the
    // library names and one copy of the environment for each record.
    size_t expected = 3 * record + sizeof u"Local Port" + sizeof u"Alpha" + sizeof u"Ghost";
    if (level == 2) {
      expected += 3 * EnvironmentBytes() + sizeof u"localspl.dll" + sizeof u"alpha.dll" + sizeof u"missing.dll";
    }
    needed = 0;
    // 99 is a marker: a call that fails for lack of space must leave the count as it was.
    returned = 99;
    SetLastError(0);
    EXPECT_FALSE(EnumMonitorsW(nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(needed, expected);
    EXPECT_EQ(returned, 99u);
    std::vector<BYTE> buffer(needed, 0xEE);
    // One byte short is the tightest failing size. The call also receives &needed, which must hold
    // the full size afterwards, because the next call passes it as the buffer size.
    EXPECT_FALSE(EnumMonitorsW(nullptr, level, buffer.data(), needed - 1, &needed, &returned));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], 0xEE);  // a buffer too small is not touched
    ASSERT_TRUE(EnumMonitorsW(nullptr, level, buffer.data(), needed, &needed, &returned)) << GetLastError();
    ASSERT_EQ(returned, 3u);
    // Starts at the end of the buffer and drops to the lowest string address seen, which must turn
    // out to be the first byte after the three records.
    const BYTE* lowest = buffer.data() + buffer.size();
    for (DWORD i = 0; i < returned; ++i) {
      SCOPED_TRACE(hcy::Narrow(names[i]));
      LPWSTR name = nullptr;
      if (level == 1) {
        MONITOR_INFO_1W info;
        // Copying the record out avoids relying on the alignment of a byte buffer; the pointers in
        // the copy still lead into the original buffer.
        memcpy(&info, buffer.data() + i * record, sizeof info);
        name = info.pName;
      } else {
        MONITOR_INFO_2W info;
        memcpy(&info, buffer.data() + i * record, sizeof info);
        name = info.pName;
        EXPECT_EQ(std::u16string(info.pEnvironment), SPOOLER_ENVIRONMENT);
        EXPECT_EQ(std::u16string(info.pDLLName), libraries[i]);
        lowest = std::min(lowest, reinterpret_cast<const BYTE*>(info.pEnvironment));
        lowest = std::min(lowest, reinterpret_cast<const BYTE*>(info.pDLLName));
      }
      EXPECT_EQ(std::u16string(name), names[i]);
      lowest = std::min(lowest, reinterpret_cast<const BYTE*>(name));
    }
    EXPECT_EQ(lowest, buffer.data() + 3 * record);  // records and strings meet without a gap
  }

  struct Case {
    const char* what;
    LPCWSTR server;
    DWORD level;
    LPBYTE buffer;
    DWORD size;
    LPDWORD needed;
    LPDWORD returned;
    DWORD error;
  };
  // The rows that get both result pointers and no buffer would end in ERROR_INSUFFICIENT_BUFFER if
  // their one bad argument were let through, so each expected code points to that argument.
  const Case cases[] = {
      {"level 3", nullptr, 3, nullptr, 0, &needed, &returned, ERROR_INVALID_LEVEL},
      {"another server", u"\\\\elsewhere", 1, nullptr, 0, &needed, &returned, ERROR_INVALID_NAME},
      {"no needed", nullptr, 1, nullptr, 0, nullptr, &returned, ERROR_INVALID_PARAMETER},
      {"no count", nullptr, 1, nullptr, 0, &needed, nullptr, ERROR_INVALID_PARAMETER},
      {"null buffer with a size", nullptr, 1, nullptr, 16, &needed, &returned, 1784},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(EnumMonitorsW(const_cast<LPWSTR>(c.server), c.level, c.buffer, c.size, c.needed, c.returned))
        << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
  // This machine by its own name.
  std::string host(256, '\0');
  // One byte less than the size is offered, so the last zero stays in place and c_str() ends
  // properly even if the name is cut short.
  ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
  std::u16string self = u"\\\\" + hcy::Wide(host.c_str());
  // The buffer error is the sign of success here: the server name was accepted, whereas
  // "elsewhere" above gives ERROR_INVALID_NAME.
  EXPECT_FALSE(EnumMonitorsW(self.data(), 1, nullptr, 0, &needed, &returned));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
}

// A worker that looks for its port's monitor lists every monitor's ports. DeleteMonitorW
// of a monitor the worker is listing unloads it only once the listing has returned.
TEST_F(ClientMonitorsTest, DeleteMonitorWaitsForAWorkerListingTheMonitorsPorts) {
  Install(u"Alpha", "alpha.dll", {u"A1:"});
  Install(u"Beta", "beta.dll", {u"B1:"});
  SetDword(MonitorKey(u"Beta"), u"TestHoldEnum", 1);
  PutPrinter(u"On Alpha", u"A1:");
  ASSERT_TRUE(SpoolerStart());
  {
    std::lock_guard<std::mutex> guard(Probe().lock);
    // Armed only once the spooler is running, so that a listing during the start is not the one
    // that gets held.
    Probe().enumHoldArmed = true;
  }
  std::vector<BYTE> data(100, 0x5A);
  SpoolerJobRequest request{};
  request.printer = u"On Alpha";
  request.data = data.data();
  request.dataBytes = static_cast<DWORD>(data.size());
  DWORD id = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id)) << GetLastError();
  {
    std::unique_lock<std::mutex> guard(Probe().lock);
    // The wait gives up the lock while it sleeps, letting the monitor set enumHeld. The predicate
    // also covers a listing that was held before the wait began.
    ASSERT_TRUE(Probe().changed.wait_for(guard, std::chrono::seconds(10), [] { return Probe().enumHeld; }));
  }
  auto release = [] {
    std::lock_guard<std::mutex> guard(Probe().lock);
    Probe().enumReleased = true;
    Probe().changed.notify_all();
  };
  // Lets the listing go also when a check fails, before the deletion is waited for.
  struct Releaser {
    void (*fn)();
    ~Releaser() { fn(); }
  };
  // launch::async forces a real thread; a deferred call would not start until get(), and wait_for
  // would report deferred instead of timeout.
  std::future<DWORD> deleted = std::async(std::launch::async, [] { return DeleteMonitor(nullptr, nullptr, u"Beta"); });
  {
    Releaser releaser{release};
    // A timeout is the wanted outcome: after 200 ms the deletion is still blocked by the held
    // listing.
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "DeleteMonitorW returned while a worker was listing the monitor's ports";
  }
  // Must stay after the block, whose end releases the listing; waiting here any earlier would
  // never finish.
  EXPECT_EQ(deleted.get(), ERROR_SUCCESS);
  SpoolerJobResult result{};
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
  EXPECT_EQ(result.bytesAccepted, data.size());
  std::lock_guard<std::mutex> guard(Probe().lock);
  // The probe notes an unload that happens during the hold, which catches a library removed too
  // early even if DeleteMonitorW itself had waited.
  EXPECT_FALSE(Probe().unloadedWhileEnumHeld);
  EXPECT_EQ(Probe().unloads, 1);
}

}  // namespace
}  // namespace hcy::test
