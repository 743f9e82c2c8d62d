// Printers in the registry, and the printer handles of OpenPrinterW and ClosePrinter.
#include <gtest/gtest.h>

#include <string>

#include "spooler/printers.h"
#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/support/last_error.h"
#include "tests/support/test_printers.h"

namespace {

using namespace hcy::test;

// Runs printer calls against a live spooler and checks return values, last errors and registry
// contents. The fixture registers a monitor with two ports and then starts the spooler, so each
// test only has to add its own printers before opening, reading or deleting them. Handles are
// followed from opening through closing to their refusal afterwards. Injected failures are
// spooler-wide state, which the base fixture clears before and after each test.
const std::u16string kPrinters = SPOOLER_PRINTERS_KEY;

// A running spooler whose test monitor lists P1: and P2:.
class PrinterTest : public SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    // The monitor has to be registered before SpoolerStart, which is what gives installed monitors
    // their index.
    Install(u"Test", "test.dll", {u"P1:", u"P2:"});
    ASSERT_TRUE(SpoolerStart());
  }
};

// The registry keeps each printer's port; names compare without regard to case.
TEST_F(PrinterTest, PrintersLiveInTheRegistryAndGoByAnySpellingOfTheirName) {
  ASSERT_EQ(AddTestPrinter(u"Alpha", u"P1:"), 0u);
  ASSERT_EQ(AddTestPrinter(u"Beta", u"P2:"), 0u);
  EXPECT_EQ(QueryText(kPrinters + u"\\Alpha", u"Port"), u"P1:");
  EXPECT_EQ(QueryText(kPrinters + u"\\Beta", u"Port"), u"P2:");
  std::u16string port;
  EXPECT_EQ(hcy::spooler::ReadPrinterPort(u"BETA", &port), ERROR_SUCCESS);
  EXPECT_EQ(port, u"P2:");

  EXPECT_EQ(DeleteTestPrinter(u"ALPHA"), 0u);
  // Deleting again under the original spelling fails, which shows that the delete as ALPHA removed
  // this same printer.
  EXPECT_EQ(DeleteTestPrinter(u"Alpha"), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // QueryText returns a registry failure as text, so a missing key or value (ERROR_FILE_NOT_FOUND,
  // 2) reads "error 2".
  EXPECT_EQ(QueryText(kPrinters + u"\\Alpha", u"Port"), u"error 2");
  EXPECT_EQ(hcy::spooler::ReadPrinterPort(u"Alpha", &port), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(QueryText(kPrinters + u"\\Beta", u"Port"), u"P2:");
}

TEST_F(PrinterTest, OpenPrinterFindsKnownPrintersOnly) {
  ASSERT_EQ(AddTestPrinter(u"Office", u"P1:"), 0u);
  // Names and datatypes are writable arrays because LPWSTR does not accept a string literal.
  WCHAR raw[] = u"raw";
  WCHAR emf[] = u"NT EMF 1.008";
  PRINTER_DEFAULTSW rawDefaults{raw, nullptr, PRINTER_ACCESS_USE};
  PRINTER_DEFAULTSW emfDefaults{emf, nullptr, PRINTER_ACCESS_USE};
  WCHAR office[] = u"Office";
  WCHAR upper[] = u"OFFICE";
  WCHAR unknown[] = u"Nowhere";
  struct Case {
    LPWSTR name;
    PRINTER_DEFAULTSW* defaults;
    DWORD error;  // 0: opens
  };
  const Case cases[] = {
      {office, nullptr, 0},
      {upper, nullptr, 0},
      {nullptr, nullptr, 0},  // the server
      {office, &rawDefaults, 0},
      {office, &emfDefaults, ERROR_INVALID_DATATYPE},
      {unknown, nullptr, ERROR_INVALID_PRINTER_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? hcy::Narrow(c.name) : "server");
    // Starts as a non-null value, so the nullptr expected after a failure proves that OpenPrinterW
    // itself reset the handle.
    HANDLE printer = INVALID_HANDLE_VALUE;
    BOOL opened = OpenPrinterW(c.name, &printer, c.defaults);
    EXPECT_EQ(opened != FALSE, c.error == 0);
    if (!opened) {
      EXPECT_LAST_ERROR(c.error);
      EXPECT_EQ(printer, nullptr);
      // No handle exists to close here; the emf row, for example, ends after its
      // ERROR_INVALID_DATATYPE check.
      continue;
    }
    EXPECT_NE(printer, nullptr);
    EXPECT_NE(printer, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ClosePrinter(printer));
    // A closed handle is refused from then on, by every call that takes one.
    EXPECT_FALSE(ClosePrinter(printer));
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
    DWORD needed = 0;
    EXPECT_FALSE(GetJobW(printer, 1, 1, nullptr, 0, &needed));
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetJobW(printer, 1, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(OpenPrinterW(office, nullptr, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ClosePrinter(nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

TEST_F(PrinterTest, InjectedOpenPrinterFailureStrikesEveryCallUntilCleared) {
  ASSERT_EQ(AddTestPrinter(u"Office", u"P1:"), 0u);
  WCHAR office[] = u"Office";
  SpoolerTestFailOpenPrinter(ERROR_ACCESS_DENIED);
  // The second round shows that the first failure did not use up the injected error.
  for (int i = 0; i < 2; ++i) {
    HANDLE printer = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(OpenPrinterW(office, &printer, nullptr));
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    EXPECT_EQ(printer, nullptr);
  }
  SpoolerTestClearFailures();
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(office, &printer, nullptr));
  EXPECT_TRUE(ClosePrinter(printer));
}

}  // namespace
