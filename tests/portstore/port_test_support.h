// Helpers for the tests of the port store, device ports and configuration commands:
// stored values, the retry time-out, impersonating threads and pseudo-terminals standing
// in for serial and parallel devices.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform_test.h"

namespace hcy::test {

// Stores `bytes` as value `name` of type `type` under the monitor's "Ports" key.
void StorePortValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& bytes);
// Stores `text` with its terminator as REG_SZ value `name` under "Ports".
void StorePortText(const std::u16string& name, const std::u16string& text);
// Type and data of value `name` under "Ports"; FALSE when it does not exist.
bool ReadStoredPortValue(const std::u16string& name, DWORD* type, std::vector<BYTE>* bytes);

// The bytes of `text` with its terminator.
std::vector<BYTE> TextBytes(const std::u16string& text);

// Creates the system's "Windows" key that holds the retry time-out, as every machine has it.
void CreateWindowsKey();
// "TransmissionRetryTimeout": stores `bytes` with `type`, removes it, or reads it back.
void StoreRetryTimeout(DWORD type, const std::vector<BYTE>& bytes);
void RemoveRetryTimeout();
bool ReadStoredRetryTimeout(DWORD* type, std::vector<BYTE>* bytes);

// Runs `body` on a new thread that impersonates account `uid` and hands it the token it
// impersonates.
void RunImpersonating(DWORD uid, const std::function<void(HANDLE token)>& body);
// TRUE when the calling thread impersonates the user of `token`.
bool ThreadImpersonates(HANDLE token);

// A pseudo-terminal whose slave end stands in for a serial or parallel device.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  // The slave's host path (/dev/pts/N).
  const std::string& slavePath() const { return slavePath_; }
  std::u16string wideSlavePath() const;
  // Writes `bytes` from the controlling side, for the device's reader.
  bool Send(const std::string& bytes);
  // The slave's terminal settings.
  bool Settings(termios* settings) const;
  // Gives the slave the speed `speed` (a B* constant), as if the device was set up so.
  bool SetSpeed(speed_t speed);

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace hcy::test
