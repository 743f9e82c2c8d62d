// A pseudo terminal standing in for a serial device: the test holds the master side, the
// code under test opens the slave by its path, as it would /dev/ttyUSB0.
#pragma once

#include <string>

namespace hcy::test {

class PtyDevice {
 public:
  PtyDevice();  // fails the current test (and leaves master() at -1) when none can be made
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  // Writes `bytes` into the device, as the far end of the serial line would send them.
  void Send(const std::string& bytes) const;
  // What the code under test wrote to the device, waiting up to `timeoutMs` for `count`
  // bytes.
  std::string Receive(size_t count, int timeoutMs = 1000) const;

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace hcy::test
