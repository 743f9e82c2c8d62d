// The printer half of the client API: AddPrinterW, DeletePrinter, EnumPrintersW, GetPrinterW
// and the access OpenPrinterW grants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "spooler/printers.h"
#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/support/last_error.h"
#include "tests/support/test_printers.h"

namespace {

using namespace hcy::test;

// Each printer is a subkey of this key, named after the printer. The tests append a backslash and
// the name, then read or write the values behind the API's back.
const std::u16string kPrinters = SPOOLER_PRINTERS_KEY;

// A PRINTER_INFO_2W whose strings it owns; the pointers are set by Info().
struct PrinterRequest {
  std::u16string name;
  // The defaults make a request that AddPrinterW accepts once a name is set: P1: is listed by the
  // fixture's monitor, and the driver and processor are the spooler's own. A test case therefore
  // spells out only what it is about.
  std::u16string port = u"P1:";
  std::u16string driver = SPOOLER_RAW_DRIVER;
  std::u16string processor = SPOOLER_PRINT_PROCESSOR;
  std::u16string datatype;  // empty: null
  std::u16string comment;
  std::u16string location;
  DWORD attributes = 0;
  // Holds pointers into the strings above, so it is usable only while this object lives and its
  // strings stay unchanged. A copied request points into the original's strings until Info() is
  // called on the copy.
  PRINTER_INFO_2W info{};

  // Call this after the last change to the strings, because assigning to one may move its text.
  // The result points at the `info` member, so a caller can still alter single members afterwards;
  // the next call rebuilds all of them.
  LPBYTE Info() {
    info = PRINTER_INFO_2W{};
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = driver.data();
    info.pPrintProcessor = processor.data();
    // For the three optional strings empty turns into null, while an empty name or port is passed
    // on as a pointer to an empty string. That difference matters: an empty name gives
    // ERROR_INVALID_PRINTER_NAME, a null one ERROR_INVALID_PARAMETER.
    info.pDatatype = datatype.empty() ? nullptr : datatype.data();
    info.pComment = comment.empty() ? nullptr : comment.data();
    info.pLocation = location.empty() ? nullptr : location.data();
    info.Attributes = attributes;
    return reinterpret_cast<LPBYTE>(&info);
  }
};

// The fixture's "Test" monitor lists P1: and P2:; the spooler runs.
class ClientPrinterTest : public SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    // The monitor is installed before the spooler starts, so its ports are in place for the first
    // request. If the start fails, the fatal assertion keeps googletest from running the test
    // body.
    Install(u"Test", "test.dll", {u"P1:", u"P2:"});
    ASSERT_TRUE(SpoolerStart());
  }

  // The records EnumPrintersW gives at `level`, asked for by the two-call protocol; the
  // buffer is sized exactly.
  static std::vector<BYTE> Enum(DWORD level, DWORD* count) {
    // At least one printer must exist. An empty list needs 0 bytes and the first call would then
    // succeed, where this helper expects ERROR_INSUFFICIENT_BUFFER.
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    // `needed` goes in by value as the size and by address as the output, so the call may
    // overwrite it without changing the size it was given.
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, buffer.data(), needed, &needed, &returned))
        << GetLastError();
    *count = returned;
    // The records hold pointers into this vector's own storage. Returning it keeps that storage,
    // so the pointers stay good; a copy of the vector would still point into the first one.
    return buffer;
  }

  // Returns null when the open fails, after recording the failure: a fatal assertion cannot be
  // used in a function that returns a value. The caller closes the handle with ClosePrinter.
  static HANDLE Open(const std::u16string& name, ACCESS_MASK access) {
    // OpenPrinterW takes a pointer to writable text, hence the copy.
    std::u16string printer = name;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE handle = nullptr;
    EXPECT_TRUE(OpenPrinterW(printer.data(), &handle, &defaults)) << GetLastError();
    return handle;
  }
};

// Every string of a record lies past the records (`recordBytes` in all) and inside the buffer.
void ExpectStringsInside(const std::vector<BYTE>& buffer, size_t recordBytes, const std::vector<LPWSTR>& strings) {
  // With two level 2 records, for example, the first place a string may start is 2 *
  // sizeof(PRINTER_INFO_2W) bytes into the buffer. Only the start of each string is checked, not
  // where it ends.
  const BYTE* first = buffer.data() + recordBytes;
  const BYTE* end = buffer.data() + buffer.size();
  for (LPWSTR text : strings) {
    if (!text) continue;
    const BYTE* at = reinterpret_cast<const BYTE*>(text);
    EXPECT_GE(at, first);
    EXPECT_LT(at, end);
  }
}

// Null gets a text of its own, so that a comparison with u"" fails on a null member instead of
// passing or crashing.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : u"(null)"; }

TEST_F(ClientPrinterTest, AddPrinterRefusesBadRequestsAndChangesNothingThen) {
  // This printer gives the duplicate-name cases something to collide with, and it is the one that
  // must still stand alone at the end.
  ASSERT_EQ(AddTestPrinter(u"Office", u"P1:"), 0u);
  struct Case {
    const char* what;
    // Each function spoils one member of an otherwise valid request, so the expected error can
    // only stem from that member. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    void (*change)(PrinterRequest*);
    DWORD error;
  };
  const Case cases[] = {
      {"exists", [](PrinterRequest* r) { r->name = u"Office"; }, ERROR_PRINTER_ALREADY_EXISTS},
      {"exists, other case", [](PrinterRequest* r) { r->name = u"OFFICE"; }, ERROR_PRINTER_ALREADY_EXISTS},
      {"empty name", [](PrinterRequest* r) { r->name = u""; }, ERROR_INVALID_PRINTER_NAME},
      {"backslash", [](PrinterRequest* r) { r->name = u"Two\\Levels"; }, ERROR_INVALID_PRINTER_NAME},
      {"comma", [](PrinterRequest* r) { r->name = u"New,Job 1"; }, ERROR_INVALID_PRINTER_NAME},
      {"too long", [](PrinterRequest* r) { r->name.assign(SPOOLER_MAX_PRINTER_NAME + 1, u'x'); },
       ERROR_INVALID_PRINTER_NAME},
      {"port nobody lists", [](PrinterRequest* r) { r->port = u"NOWHERE:"; }, ERROR_UNKNOWN_PORT},
      {"empty port", [](PrinterRequest* r) { r->port = u""; }, ERROR_UNKNOWN_PORT},
      {"driver", [](PrinterRequest* r) { r->driver = u"HP LaserJet"; }, ERROR_UNKNOWN_PRINTER_DRIVER},
      {"print processor", [](PrinterRequest* r) { r->processor = u"hpzpp"; }, ERROR_UNKNOWN_PRINTPROCESSOR},
      {"data type", [](PrinterRequest* r) { r->datatype = u"NT EMF 1.008"; }, ERROR_INVALID_DATATYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrinterRequest request;
    request.name = u"New";
    // The change has to come before Info(), which takes its pointers from the strings as they are
    // at that moment.
    c.change(&request);
    EXPECT_EQ(AddPrinterW(nullptr, 2, request.Info()), nullptr);
    EXPECT_LAST_ERROR(c.error);
  }
  // Required members, the level and the server.
  PrinterRequest request;
  request.name = u"New";
  for (LPWSTR PRINTER_INFO_2W::*member : {&PRINTER_INFO_2W::pPrinterName, &PRINTER_INFO_2W::pPortName,
                                          &PRINTER_INFO_2W::pDriverName, &PRINTER_INFO_2W::pPrintProcessor}) {
    // Info() runs again on each pass and so restores the member the pass before set to null;
    // exactly one is missing at a time.
    LPBYTE info = request.Info();
    request.info.*member = nullptr;
    EXPECT_EQ(AddPrinterW(nullptr, 2, info), nullptr);
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(AddPrinterW(nullptr, 2, nullptr), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  for (DWORD level : {0u, 1u, 3u, 4u}) {
    // Info() has put back the last nulled member, so the level is the only thing wrong here, and
    // the server name the only thing wrong in the call further down.
    EXPECT_EQ(AddPrinterW(nullptr, level, request.Info()), nullptr);
    EXPECT_LAST_ERROR(ERROR_INVALID_LEVEL);
  }
  WCHAR elsewhere[] = u"\\\\elsewhere";
  EXPECT_EQ(AddPrinterW(elsewhere, 2, request.Info()), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);

  // The registry is read directly to show that the refusals left no trace: Office keeps its port,
  // and New has no key. "error 2" is how QueryText reports the failed read, 2 being
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(QueryText(kPrinters + u"\\Office", u"Port"), u"P1:");
  EXPECT_EQ(QueryText(kPrinters + u"\\New", u"Port"), u"error 2");
  DWORD count = 0;
  Enum(4, &count);
  EXPECT_EQ(count, 1u);
}

TEST_F(ClientPrinterTest, AddPrinterKeepsWhatLevelTwoGivesAndHandsOutAFullHandle) {
  PrinterRequest request;
  // The longest name that is accepted; one character more is the "too long" case of the test
  // above.
  request.name = std::u16string(SPOOLER_MAX_PRINTER_NAME, u'x');
  // Given in lower case on purpose: the spooler stores its own spelling, and the Datatype value
  // below reads RAW.
  request.datatype = u"raw";
  request.comment = u"Second floor";
  request.location = u"Room 12";
  request.attributes = PRINTER_ATTRIBUTE_QUEUED;
  // An empty server name stands for this machine, just as null does in the other tests.
  WCHAR empty[] = u"";
  HANDLE added = AddPrinterW(empty, 2, request.Info());
  ASSERT_NE(added, nullptr) << GetLastError();
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
  const std::u16string key = kPrinters + u"\\" + request.name;
  EXPECT_EQ(QueryText(key, u"Port"), u"P1:");
  EXPECT_EQ(QueryText(key, u"Printer Driver"), SPOOLER_RAW_DRIVER);
  EXPECT_EQ(QueryText(key, u"Print Processor"), SPOOLER_PRINT_PROCESSOR);
  EXPECT_EQ(QueryText(key, u"Datatype"), u"RAW");
  EXPECT_EQ(QueryText(key, u"Description"), u"Second floor");
  EXPECT_EQ(QueryText(key, u"Location"), u"Room 12");

  DWORD needed = 0;
  // The size probe: it has to fail, and it leaves in `needed` the exact size for the second call.
  ASSERT_FALSE(GetPrinterW(added, 2, nullptr, 0, &needed));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(added, 2, buffer.data(), needed, &needed)) << GetLastError();
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(Text(info->pPrinterName), request.name);
  EXPECT_EQ(Text(info->pComment), u"Second floor");
  EXPECT_EQ(Text(info->pLocation), u"Room 12");
  // The request asked for PRINTER_ATTRIBUTE_QUEUED alone; the spooler adds PRINTER_ATTRIBUTE_LOCAL
  // itself.
  EXPECT_EQ(info->Attributes, PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
  // The handle AddPrinterW gives may delete the printer.
  EXPECT_TRUE(DeletePrinter(added)) << GetLastError();
  // Deleting the printer does not end the handle, which still has to be closed. With no job
  // waiting, the registry key is gone at once.
  EXPECT_TRUE(ClosePrinter(added));
  EXPECT_EQ(QueryText(key, u"Port"), u"error 2");

  // The spooler's own local ports take printers too.
  EXPECT_EQ(AddTestPrinter(u"Parallel", u"LPT1:"), 0u);
}

TEST_F(ClientPrinterTest, EnumAndGetPrinterLayRecordsOutAtEveryLevelWithTheSizeProtocol) {
  PrinterRequest office;
  office.name = u"Office";
  office.comment = u"Near the door";
  office.location = u"Hall";
  HANDLE added = AddPrinterW(nullptr, 2, office.Info());
  ASSERT_NE(added, nullptr) << GetLastError();
  // Closing the handle leaves the printer in place; it is needed for the listings below.
  ClosePrinter(added);
  // A printer an older host added: only its port.
  SetValue(kPrinters + u"\\Vintage", u"Port", REG_SZ, u"P2:", sizeof(u"P2:"));

  DWORD count = 0;
  std::vector<BYTE> one = Enum(1, &count);
  ASSERT_EQ(count, 2u);
  const auto* records1 = reinterpret_cast<const PRINTER_INFO_1W*>(one.data());
  EXPECT_EQ(Text(records1[0].pName), u"Office");
  // The description is made of name, driver and location joined by commas. Vintage has no
  // location, so its description ends in a bare comma. The macro must be a string literal for the
  // pieces to join at compile time.
  EXPECT_EQ(Text(records1[0].pDescription), u"Office," SPOOLER_RAW_DRIVER u",Hall");
  EXPECT_EQ(Text(records1[0].pComment), u"Near the door");
  EXPECT_EQ(Text(records1[1].pDescription), u"Vintage," SPOOLER_RAW_DRIVER u",");
  // At level 1 a missing comment comes back as an empty string, not as null; Text() would give
  // "(null)" otherwise.
  EXPECT_EQ(Text(records1[1].pComment), u"");

  std::vector<BYTE> two = Enum(2, &count);
  ASSERT_EQ(count, 2u);
  const auto* records2 = reinterpret_cast<const PRINTER_INFO_2W*>(two.data());
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& r = records2[i];
    ExpectStringsInside(two, count * sizeof(PRINTER_INFO_2W),
                        {r.pServerName, r.pPrinterName, r.pShareName, r.pPortName, r.pDriverName, r.pComment,
                         r.pLocation, r.pSepFile, r.pPrintProcessor, r.pDatatype, r.pParameters});
    EXPECT_EQ(r.pServerName, nullptr);
    EXPECT_EQ(Text(r.pDriverName), SPOOLER_RAW_DRIVER);
    EXPECT_EQ(Text(r.pPrintProcessor), SPOOLER_PRINT_PROCESSOR);
    EXPECT_EQ(Text(r.pDatatype), u"RAW");
    // Only the local bit is compared, which leaves the other attribute bits free.
    EXPECT_EQ(r.Attributes & PRINTER_ATTRIBUTE_LOCAL, PRINTER_ATTRIBUTE_LOCAL);
    EXPECT_EQ(r.Status, 0u);
    EXPECT_EQ(r.cJobs, 0u);
  }
  EXPECT_EQ(Text(records2[0].pPortName), u"P1:");
  EXPECT_EQ(Text(records2[1].pPrinterName), u"Vintage");
  EXPECT_EQ(Text(records2[1].pPortName), u"P2:");
  // The records come first, their strings after them, ending at the buffer's end.
  EXPECT_EQ(reinterpret_cast<const BYTE*>(records2[0].pPrinterName) + sizeof(u"Office"), two.data() + two.size());

  std::vector<BYTE> four = Enum(4, &count);
  ASSERT_EQ(count, 2u);
  const auto* records4 = reinterpret_cast<const PRINTER_INFO_4W*>(four.data());
  EXPECT_EQ(Text(records4[1].pPrinterName), u"Vintage");
  EXPECT_EQ(records4[1].pServerName, nullptr);

  // One byte short: nothing written, the count left as it was.
  for (DWORD level : {1u, 2u, 4u}) {
    SCOPED_TRACE(level);
    DWORD needed = 0;
    // 77 is a marker no listing here would produce. Both the size probe and the short call must
    // leave it alone.
    DWORD returned = 77;
    ASSERT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, nullptr, 0, &needed, &returned));
    // The vector has the full size although the call is told one byte less, so a write past the
    // stated size still lands inside it and shows as a byte other than 0xAB.
    std::vector<BYTE> shortBuffer(needed, 0xAB);
    DWORD neededAgain = 0;
    EXPECT_FALSE(
        EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, shortBuffer.data(), needed - 1, &neededAgain, &returned));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(neededAgain, needed);
    EXPECT_EQ(returned, 77u);
    EXPECT_EQ(shortBuffer, std::vector<BYTE>(needed, 0xAB));

    // Opened in lower case although the key is spelled Vintage, so this also shows that names are
    // matched without regard to case.
    HANDLE vintage = Open(u"vintage", PRINTER_ACCESS_USE);
    DWORD getNeeded = 0;
    EXPECT_FALSE(GetPrinterW(vintage, level, nullptr, 0, &getNeeded));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> got(getNeeded);
    // This failing call writes the full size to `getNeeded` again, and the next call relies on
    // that.
    EXPECT_FALSE(GetPrinterW(vintage, level, got.data(), getNeeded - 1, &getNeeded));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetPrinterW(vintage, level, got.data(), getNeeded, &getNeeded)) << GetLastError();
    // GetPrinterW's one record is the one EnumPrintersW gives at the same level.
    LPWSTR name = level == 1   ? reinterpret_cast<PRINTER_INFO_1W*>(got.data())->pName
                  : level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(got.data())->pPrinterName
                               : reinterpret_cast<PRINTER_INFO_4W*>(got.data())->pPrinterName;
    EXPECT_EQ(Text(name), u"Vintage");  // the key's own spelling
    ClosePrinter(vintage);
  }
}

TEST_F(ClientPrinterTest, EnumAndGetPrinterRefuseWhatTheyCannotAnswer) {
  ASSERT_EQ(AddTestPrinter(u"Office", u"P1:"), 0u);
  DWORD needed = 0;
  DWORD returned = 0;
  BYTE buffer[512];
  struct Case {
    const char* what;
    DWORD flags;
    LPCWSTR name;
    DWORD level;
    BYTE* buffer;
    DWORD size;
    DWORD error;
  };
  const Case cases[] = {
      {"level 3", PRINTER_ENUM_LOCAL, nullptr, 3, buffer, sizeof buffer, ERROR_INVALID_LEVEL},
      {"level 5", PRINTER_ENUM_LOCAL, nullptr, 5, buffer, sizeof buffer, ERROR_INVALID_LEVEL},
      {"another server", PRINTER_ENUM_NAME, u"\\\\elsewhere", 1, buffer, sizeof buffer, ERROR_INVALID_NAME},
      {"null buffer with a size", PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 16, 1784},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The API wants writable text, so the name is copied; a null name is still passed as null,
    // because null and empty are different arguments.
    std::u16string name = c.name ? c.name : u"";
    EXPECT_FALSE(EnumPrintersW(c.flags, c.name ? name.data() : nullptr, c.level, c.buffer, c.size, &needed, &returned));
    EXPECT_LAST_ERROR(c.error);
  }
  // Without a place for the needed size the call is refused, even though the buffer itself is
  // large enough.
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, buffer, sizeof buffer, nullptr, &returned));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  // This machine by name lists its printers; connections there are none.
  WCHAR local[] = u"\\\\localhost";
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_NAME, local, 4, buffer, sizeof buffer, &needed, &returned));
  EXPECT_EQ(returned, 1u);
  // Zero records is a success that needs 0 bytes, not an error.
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer, sizeof buffer, &needed, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(needed, 0u);

  HANDLE server = nullptr;
  // A null printer name opens the server itself. That handle is good for other calls, but here it
  // names no printer, so GetPrinterW and DeletePrinter answer ERROR_INVALID_HANDLE.
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  HANDLE office = Open(u"Office", PRINTER_ACCESS_USE);
  EXPECT_FALSE(GetPrinterW(server, 2, buffer, sizeof buffer, &needed));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeletePrinter(server));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetPrinterW(office, 3, buffer, sizeof buffer, &needed));
  EXPECT_LAST_ERROR(ERROR_INVALID_LEVEL);
  EXPECT_FALSE(GetPrinterW(office, 2, buffer, sizeof buffer, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  // A handle that only prints may not delete; a closed one is no handle.
  EXPECT_FALSE(DeletePrinter(office));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  // The printer is deleted by another route while `office` stays open. The handle then goes
  // through two states: ERROR_PRINTER_DELETED until it is closed, ERROR_INVALID_HANDLE afterwards.
  ASSERT_EQ(DeleteTestPrinter(u"Office"), 0u);
  EXPECT_FALSE(GetPrinterW(office, 2, buffer, sizeof buffer, &needed));
  EXPECT_LAST_ERROR(ERROR_PRINTER_DELETED);
  EXPECT_TRUE(ClosePrinter(office));
  EXPECT_FALSE(GetPrinterW(office, 2, buffer, sizeof buffer, &needed));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeletePrinter(office));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  ClosePrinter(server);
}

TEST_F(ClientPrinterTest, ChangesNeedARunningHostWhileThePrintersStillRead) {
  ASSERT_EQ(AddTestPrinter(u"Office", u"P1:"), 0u);
  // Opened with every right and before the stop, so that the refusal below can only come from the
  // stopped spooler and not from missing access.
  HANDLE office = Open(u"Office", PRINTER_ALL_ACCESS);
  SpoolerStop();
  EXPECT_EQ(AddTestPrinter(u"Other", u"P1:"), 1062u);  // ERROR_SERVICE_NOT_ACTIVE
  EXPECT_FALSE(DeletePrinter(office));
  EXPECT_LAST_ERROR(1062);
  DWORD count = 0;
  std::vector<BYTE> listed = Enum(4, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Text(reinterpret_cast<const PRINTER_INFO_4W*>(listed.data())->pPrinterName), u"Office");
  ClosePrinter(office);
}

// As root, every right; as another account, printing and listing only.
TEST_F(ClientPrinterTest, AdministeringNeedsTheAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(AddTestPrinter(u"Office", u"P1:"), 0u);
  struct Outcome {
    DWORD addError = 0;
    DWORD listed = 0;
    std::vector<DWORD> openErrors;  // one per access of kAccesses
  };
  // Static, because the lambda below captures nothing and could not otherwise loop over it.
  static const ACCESS_MASK kAccesses[] = {0, PRINTER_ACCESS_USE, PRINTER_ACCESS_ADMINISTER, PRINTER_ALL_ACCESS, DELETE};
  auto run = [](void* context) {
    // The lambda is handed over as a plain function with a context pointer, so its results travel
    // back through the Outcome. Failures are collected as values and compared on the test's own
    // thread.
    auto* outcome = static_cast<Outcome*>(context);
    outcome->addError = AddTestPrinter(u"Mine", u"P2:");
    DWORD needed = 0;
    BYTE buffer[512];
    if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer, sizeof buffer, &needed, &outcome->listed) == FALSE) {
      // Keeps a failed listing apart from a listing of zero printers.
      outcome->listed = 0xFFFFFFFFu;
    }
    for (ACCESS_MASK access : kAccesses) {
      WCHAR name[] = u"Office";
      PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
      HANDLE handle = nullptr;
      // The error is read right after the open, before ClosePrinter or another call can replace
      // it.
      outcome->openErrors.push_back(OpenPrinterW(name, &handle, &defaults) ? 0 : GetLastError());
      if (handle) ClosePrinter(handle);
    }
    PRINTER_DEFAULTSW administer{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE server = nullptr;
    // A sixth result after the five of kAccesses: opening the server for administration.
    outcome->openErrors.push_back(OpenPrinterW(nullptr, &server, &administer) ? 0 : GetLastError());
    if (server) ClosePrinter(server);
  };
  const DWORD denied = ERROR_ACCESS_DENIED;
  struct Case {
    uid_t uid;
    Outcome expected;
  };
  // The order matters. Root adds "Mine" first, which makes two printers with Office; the second
  // account is refused its own add but still lists both. Of its opens, access 0 and
  // PRINTER_ACCESS_USE succeed and the other four are denied.
  const Case cases[] = {
      {0, {0, 2, {0, 0, 0, 0, 0, 0}}},
      {65534, {denied, 2, {0, 0, denied, denied, denied, denied}}},  // "Mine" was added as root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    HANDLE token = nullptr;
    ASSERT_TRUE(PlatformTokenForUid(c.uid, &token));
    Outcome outcome;
    ASSERT_TRUE(SpoolerTestRunOnThread(run, &outcome, token));
    CloseHandle(token);
    EXPECT_EQ(outcome.addError, c.expected.addError);
    EXPECT_EQ(outcome.listed, c.expected.listed);
    EXPECT_EQ(outcome.openErrors, c.expected.openErrors);
  }
}

// A printer with a job is marked for deletion, takes no new document and goes with its
// last job; its port closes then.
TEST_F(ClientPrinterTest, DeletingAPrinterWithAJobWaitsForTheJob) {
  ASSERT_EQ(AddTestPrinter(u"Office", u"P1:"), 0u);
  // The control: it has no job, must not be marked along with Office, and keeps the final listing
  // from being empty, which Enum() could not handle.
  ASSERT_EQ(AddTestPrinter(u"Idle", u"P2:"), 0u);
  // Stops the job in the middle of printing, so the printer is deleted while its job is certain to
  // be alive. The gate stays in scope until the job has ended, because the step hook uses its
  // address.
  JobGate gate(SPOOLER_STEP_AFTER_WRITE, 1);
  const std::vector<BYTE> data(3000, 0x5A);
  SpoolerJobRequest request{};
  request.printer = u"office";
  request.data = data.data();
  request.dataBytes = static_cast<DWORD>(data.size());
  request.bufferBytes = 1000;
  request.stepHook = JobGate::Hook;
  request.stepContext = &gate;
  DWORD id = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id)) << GetLastError();
  ASSERT_TRUE(gate.WaitReached());

  HANDLE office = Open(u"Office", PRINTER_ALL_ACCESS);
  DWORD needed = 0;
  std::vector<BYTE> buffer(2048);
  ASSERT_TRUE(GetPrinterW(office, 2, buffer.data(), 2048, &needed)) << GetLastError();
  // Points into the vector's storage, which the later GetPrinterW call fills again. `info`
  // therefore shows the newest answer without a new cast, as long as the vector is not resized.
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(info->cJobs, 1u);
  EXPECT_EQ(info->Status, PRINTER_STATUS_PRINTING);
  EXPECT_FALSE(hcy::spooler::PrinterPendingDeletion(u"Office"));

  // Success here means only that the printer is marked: it stays listed, keeps its job and adds
  // PRINTER_STATUS_PENDING_DELETION to its status.
  EXPECT_TRUE(DeletePrinter(office)) << GetLastError();
  ASSERT_TRUE(GetPrinterW(office, 2, buffer.data(), 2048, &needed)) << GetLastError();
  EXPECT_EQ(info->Status, PRINTER_STATUS_PENDING_DELETION | PRINTER_STATUS_PRINTING);
  EXPECT_EQ(info->cJobs, 1u);
  EXPECT_TRUE(hcy::spooler::PrinterPendingDeletion(u"OFFICE"));
  EXPECT_FALSE(hcy::spooler::PrinterPendingDeletion(u"Idle"));
  DWORD count = 0;
  Enum(4, &count);
  EXPECT_EQ(count, 2u);
  // Deleting it again while it waits changes nothing.
  EXPECT_TRUE(DeletePrinter(office)) << GetLastError();
  // No new document, and no job is left of the refused one.
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Late"), nullptr, nullptr};
  SetLastError(0);
  EXPECT_EQ(StartDocPrinterW(office, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_LAST_ERROR(ERROR_INVALID_PRINTER_STATE);
  DWORD jobsNeeded = 0;
  DWORD jobsListed = 0;
  // Either outcome of the size probe is accepted, since only the size matters. The count of 1
  // afterwards is the held job alone.
  EXPECT_TRUE(EnumJobsW(office, 0, 10, 1, nullptr, 0, &jobsNeeded, &jobsListed) ||
              GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> jobs(jobsNeeded);
  ASSERT_TRUE(EnumJobsW(office, 0, 10, 1, jobs.data(), jobsNeeded, &jobsNeeded, &jobsListed)) << GetLastError();
  EXPECT_EQ(jobsListed, 1u);

  gate.Release();
  SpoolerJobResult result{};
  // The mark does not cut the job short: it completes with all 3000 bytes accepted, and the
  // printer goes only then.
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
  EXPECT_EQ(result.status, JOB_STATUS_COMPLETE);
  EXPECT_EQ(result.bytesAccepted, 3000u);
  EXPECT_FALSE(GetPrinterW(office, 2, buffer.data(), 2048, &needed));
  EXPECT_LAST_ERROR(ERROR_PRINTER_DELETED);
  // A printer that is gone no longer counts as pending, so the answer turns back to false.
  EXPECT_FALSE(hcy::spooler::PrinterPendingDeletion(u"Office"));
  std::vector<BYTE> left = Enum(4, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Text(reinterpret_cast<const PRINTER_INFO_4W*>(left.data())->pPrinterName), u"Idle");
  // The port went with its last printer.
  {
    // The record of monitor calls is read under its lock, and the block gives the lock up before
    // ClosePrinter runs. The check for emptiness comes first because back() on an empty container
    // is undefined.
    std::lock_guard<std::mutex> guard(Probe().lock);
    ASSERT_FALSE(Probe().calls.empty());
    EXPECT_EQ(Probe().calls.back().operation, "ClosePort");
    EXPECT_EQ(Probe().calls.back().port, u"P1:");
  }
  ClosePrinter(office);
}

}  // namespace
