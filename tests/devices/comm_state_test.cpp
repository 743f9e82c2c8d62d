// BuildCommDCBW, and GetCommState/SetCommState on a pseudo terminal.
#include <string.h>
#include <termios.h>

#include <string>

#include "tests/devices/device_test_util.h"
#include "tests/devices/pty_device.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

// A DCB whose every field differs from what the strings below set, so that a field a
// string does not name shows whether it was kept.
DCB StartingDcb() {
  DCB dcb = {};
  dcb.BaudRate = 300;
  dcb.ByteSize = 6;
  dcb.Parity = SPACEPARITY;
  dcb.StopBits = ONE5STOPBITS;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.XonLim = 77;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = '?';
  return dcb;
}

TEST(BuildCommDcbTest, AppliesBothFormsAndKeepsWhatTheyDoNotName) {
  struct Case {
    const char16_t* text;
    DWORD baud;
    BYTE byteSize, parity, stopBits;
    bool xonXoff, ctsFlow, dsrFlow;
    DWORD dtr, rts;
  };
  const Case cases[] = {
      {u"baud=1200 parity=N data=8 stop=1", 1200, 8, NOPARITY, ONESTOPBIT, false, false, false, DTR_CONTROL_DISABLE,
       RTS_CONTROL_DISABLE},
      {u"  BAUD=19200   PARITY=e DATA=7 STOP=2 ", 19200, 7, EVENPARITY, TWOSTOPBITS, false, false, false,
       DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
      {u"baud=96", 9600, 6, SPACEPARITY, ONE5STOPBITS, false, false, false, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
      {u"COM2 xon=on octs=on odsr=on dtr=hs rts=tg idsr=off to=on", 300, 6, SPACEPARITY, ONE5STOPBITS, true, true,
       true, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_TOGGLE},
      {u"9600,n,8,1", 9600, 8, NOPARITY, ONESTOPBIT, false, false, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
      {u"com1:96,O,7,2", 9600, 7, ODDPARITY, TWOSTOPBITS, false, false, false, DTR_CONTROL_ENABLE,
       RTS_CONTROL_ENABLE},
      {u"4800,m,5,1.5", 4800, 5, MARKPARITY, ONE5STOPBITS, false, false, false, DTR_CONTROL_ENABLE,
       RTS_CONTROL_ENABLE},
      {u"19200, s, 8, 1, x", 19200, 8, SPACEPARITY, ONESTOPBIT, true, false, false, DTR_CONTROL_ENABLE,
       RTS_CONTROL_ENABLE},
      {u"115200,e,,,p", 115200, 6, EVENPARITY, ONE5STOPBITS, false, true, true, DTR_CONTROL_HANDSHAKE,
       RTS_CONTROL_HANDSHAKE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hcy::Narrow(c.text));
    DCB dcb = StartingDcb();
    ASSERT_TRUE(BuildCommDCBW(c.text, &dcb)) << GetLastError();
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(dcb.fOutX == 1 && dcb.fInX == 1, c.xonXoff);
    EXPECT_EQ(dcb.fOutxCtsFlow == 1, c.ctsFlow);
    EXPECT_EQ(dcb.fOutxDsrFlow == 1, c.dsrFlow);
    EXPECT_EQ(dcb.fDtrControl, c.dtr);
    EXPECT_EQ(dcb.fRtsControl, c.rts);
    EXPECT_EQ(dcb.XonLim, 77);
    EXPECT_EQ(dcb.ErrorChar, '?');
  }
}

TEST(BuildCommDcbTest, RefusesInvalidTextAndLeavesTheDcbAlone) {
  const char16_t* cases[] = {u"",
                             u"   ",
                             u"COM1:",
                             u"baud=",
                             u"baud=fast",
                             u"baud=0",
                             u"parity=x",
                             u"data=9",
                             u"stop=3",
                             u"speed=9600",
                             u"xon=maybe",
                             u"dtr=tg",
                             u"baud=9600 parity",
                             u"9600,q,8,1",
                             u"9600,n,4,1",
                             u"9600,n,8,1,z",
                             u"9600,n,8,1,x,more",
                             u",n,8,1"};
  for (const char16_t* text : cases) {
    DCB dcb = StartingDcb();
    SetLastError(0);
    EXPECT_FALSE(BuildCommDCBW(text, &dcb)) << hcy::Narrow(text);
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER) << hcy::Narrow(text);
    DCB untouched = StartingDcb();
    EXPECT_EQ(memcmp(&dcb, &untouched, sizeof dcb), 0) << hcy::Narrow(text);
  }
  DCB dcb = StartingDcb();
  EXPECT_FALSE(BuildCommDCBW(nullptr, &dcb));
  EXPECT_FALSE(BuildCommDCBW(u"9600,n,8,1", nullptr));
}

class CommStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.master(), 0);
    DefineRaw(u"COM7", pty_.slavePath());
    device_ = OpenDevice(u"COM7");
    ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
  }

  struct termios Termios() const {
    struct termios t = {};
    EXPECT_EQ(tcgetattr(pty_.master(), &t), 0);
    return t;
  }

  TempMachineRoot root_;
  PtyDevice pty_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

// A pseudo terminal keeps 8 data bits without parity whatever it is told, so the byte size
// and parity are not part of this round trip.
TEST_F(CommStateTest, SetStateReachesTheTerminalAndReadsBack) {
  DCB dcb = {};
  ASSERT_TRUE(GetCommState(device_, &dcb)) << GetLastError();
  ASSERT_TRUE(BuildCommDCBW(u"baud=19200 parity=n data=8 stop=2 octs=on xon=on dtr=off", &dcb));
  dcb.XonChar = 0x01;
  dcb.XoffChar = 0x02;
  dcb.XonLim = 100;  // kept with the handle; termios has no place for it
  dcb.fDsrSensitivity = 1;
  ASSERT_TRUE(SetCommState(device_, &dcb)) << GetLastError();

  struct termios t = Termios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_iflag & IXON, 0u);
  EXPECT_NE(t.c_iflag & IXOFF, 0u);
  EXPECT_EQ(t.c_cc[VSTART], 0x01);
  EXPECT_EQ(t.c_cc[VSTOP], 0x02);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw, as a serial line is

  DCB back = {};
  ASSERT_TRUE(GetCommState(device_, &back));
  EXPECT_EQ(back.BaudRate, 19200u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, NOPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(back.fOutxCtsFlow, 1u);
  EXPECT_EQ(back.fOutX, 1u);
  EXPECT_EQ(back.XonChar, 0x01);
  EXPECT_EQ(back.fDtrControl, DTR_CONTROL_DISABLE);
  EXPECT_EQ(back.XonLim, 100);
  EXPECT_EQ(back.fDsrSensitivity, 1u);

  // The terminal's own settings win over what the handle remembers.
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  cfsetospeed(&t, B4800);
  ASSERT_EQ(tcsetattr(pty_.master(), TCSANOW, &t), 0);
  ASSERT_TRUE(GetCommState(device_, &back));
  EXPECT_EQ(back.BaudRate, 4800u);
  EXPECT_EQ(back.StopBits, ONESTOPBIT);
  EXPECT_EQ(back.fOutxCtsFlow, 0u);
  EXPECT_EQ(back.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(back.fOutX, 0u);
  EXPECT_EQ(back.XonLim, 100);
}

TEST_F(CommStateTest, RefusesSettingsTheLineCannotTake) {
  DCB good = {};
  ASSERT_TRUE(GetCommState(device_, &good));
  ASSERT_TRUE(BuildCommDCBW(u"9600,n,8,1", &good));
  ASSERT_TRUE(SetCommState(device_, &good));
  struct Case {
    const char* what;
    void (*change)(DCB*);
  };
  const Case cases[] = {
      {"a baud rate the host lacks", [](DCB* d) { d->BaudRate = 14400; }},
      {"no baud rate", [](DCB* d) { d->BaudRate = 0; }},
      {"9 data bits", [](DCB* d) { d->ByteSize = 9; }},
      {"unknown parity", [](DCB* d) { d->Parity = 5; }},
      {"unknown stop bits", [](DCB* d) { d->StopBits = 3; }},
      {"1.5 stop bits with 8 data bits", [](DCB* d) { d->StopBits = ONE5STOPBITS; }},
      {"2 stop bits with 5 data bits", [](DCB* d) { d->ByteSize = 5, d->StopBits = TWOSTOPBITS; }},
      {"XON equal to XOFF", [](DCB* d) { d->fOutX = 1, d->XoffChar = d->XonChar; }},
  };
  for (const Case& c : cases) {
    DCB bad = good;
    c.change(&bad);
    SetLastError(0);
    EXPECT_FALSE(SetCommState(device_, &bad)) << c.what;
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER) << c.what;
  }
  struct termios t = Termios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST(CommStateOtherHandlesTest, OnlyTerminalsHaveAState) {
  TempMachineRoot root;
  DefineRaw(u"NUL7", "/dev/null");
  HANDLE nul = OpenDevice(u"NUL7");
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  HANDLE file = CreateFileW(u"C:\\plain.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DCB dcb = {};
  for (HANDLE handle : {nul, file}) {
    SetLastError(0);
    EXPECT_FALSE(GetCommState(handle, &dcb));
    EXPECT_LAST_ERROR(ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(SetCommState(handle, &dcb));
    EXPECT_LAST_ERROR(ERROR_INVALID_FUNCTION);
  }
  CloseHandle(nul);
  CloseHandle(file);
  EXPECT_FALSE(GetCommState(file, &dcb));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace hcy::test
