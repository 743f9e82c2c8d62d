// Printers in the registry, and the printer handles of OpenPrinterW and ClosePrinter.
#include <gtest/gtest.h>

#include <string>

#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/support/last_error.h"

namespace {

using namespace hcy::test;

const std::u16string kPrinters = SPOOLER_PRINTERS_KEY;

TEST_F(SpoolerTest, AddPrinterKeepsThePortInTheRegistryAndRefusesBadRequests) {
  ASSERT_EQ(SpoolerAddPrinter(u"Office", u"P1:"), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(kPrinters + u"\\Office", u"Port"), u"P1:");
  const std::u16string longest(SPOOLER_MAX_PRINTER_NAME, u'x');
  EXPECT_EQ(SpoolerAddPrinter(longest.c_str(), u"P1:"), ERROR_SUCCESS);

  const std::u16string tooLong(SPOOLER_MAX_PRINTER_NAME + 1, u'x');
  struct Case {
    LPCWSTR printer;
    LPCWSTR port;
    LONG error;
  };
  const Case cases[] = {
      {u"Office", u"P2:", 1802},  // exists: ERROR_PRINTER_ALREADY_EXISTS
      {u"OFFICE", u"P2:", 1802},  // names compare without regard to case
      {nullptr, u"P1:", ERROR_INVALID_PARAMETER},
      {u"", u"P1:", ERROR_INVALID_PARAMETER},
      {u"New", nullptr, ERROR_INVALID_PARAMETER},
      {u"New", u"", ERROR_INVALID_PARAMETER},
      {u"Two\\Levels", u"P1:", ERROR_INVALID_PRINTER_NAME},
      {u"Office,Job 1", u"P1:", ERROR_INVALID_PRINTER_NAME},
      {tooLong.c_str(), u"P1:", ERROR_INVALID_PRINTER_NAME},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpoolerAddPrinter(c.printer, c.port), c.error) << (c.printer ? hcy::Narrow(c.printer) : "null");
  }
  // A refused add changed nothing.
  EXPECT_EQ(QueryText(kPrinters + u"\\Office", u"Port"), u"P1:");
  EXPECT_EQ(QueryText(kPrinters + u"\\New", u"Port"), u"error 2");
}

TEST_F(SpoolerTest, EnumPrintersListsEveryPrinterAndDeleteRemovesOne) {
  ASSERT_EQ(SpoolerAddPrinter(u"Alpha", u"A1:"), ERROR_SUCCESS);
  ASSERT_EQ(SpoolerAddPrinter(u"Beta", u"LONG_PORT_NAME:"), ERROR_SUCCESS);
  WCHAR name[64];
  WCHAR port[64];
  ASSERT_EQ(SpoolerEnumPrinters(0, name, 64, port, 64), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name) + u"=" + port, u"Alpha=A1:");
  ASSERT_EQ(SpoolerEnumPrinters(1, name, 64, port, 64), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name) + u"=" + port, u"Beta=LONG_PORT_NAME:");
  EXPECT_EQ(SpoolerEnumPrinters(2, name, 64, port, 64), ERROR_NO_MORE_ITEMS);
  // Room for "Beta" but not for its terminator, or for the port: nothing is written.
  name[0] = u'?';
  EXPECT_EQ(SpoolerEnumPrinters(1, name, 4, port, 64), ERROR_MORE_DATA);
  EXPECT_EQ(SpoolerEnumPrinters(1, name, 64, port, 15), ERROR_MORE_DATA);
  EXPECT_EQ(name[0], u'?');
  EXPECT_EQ(SpoolerEnumPrinters(1, name, 5, port, 16), ERROR_SUCCESS);

  EXPECT_EQ(SpoolerDeletePrinter(u"ALPHA"), ERROR_SUCCESS);
  EXPECT_EQ(SpoolerDeletePrinter(u"Alpha"), ERROR_INVALID_PRINTER_NAME);
  ASSERT_EQ(SpoolerEnumPrinters(0, name, 64, port, 64), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Beta");
  EXPECT_EQ(SpoolerEnumPrinters(1, name, 64, port, 64), ERROR_NO_MORE_ITEMS);
}

TEST_F(SpoolerTest, OpenPrinterFindsKnownPrintersOnly) {
  ASSERT_EQ(SpoolerAddPrinter(u"Office", u"P1:"), ERROR_SUCCESS);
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
    HANDLE printer = INVALID_HANDLE_VALUE;
    BOOL opened = OpenPrinterW(c.name, &printer, c.defaults);
    EXPECT_EQ(opened != FALSE, c.error == 0);
    if (!opened) {
      EXPECT_LAST_ERROR(c.error);
      EXPECT_EQ(printer, nullptr);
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

TEST_F(SpoolerTest, InjectedOpenPrinterFailureStrikesEveryCallUntilCleared) {
  ASSERT_EQ(SpoolerAddPrinter(u"Office", u"P1:"), ERROR_SUCCESS);
  WCHAR office[] = u"Office";
  SpoolerTestFailOpenPrinter(ERROR_ACCESS_DENIED);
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
