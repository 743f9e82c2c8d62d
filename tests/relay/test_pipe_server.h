// A server end of a pipe for tests of the client end: it listens under a name of its own,
// and a thread reads everything the client sends until the client closes.
#pragma once

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace hcy::test {

class PipeServer {
 public:
  PipeServer();
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  const std::u16string& name() const { return name_; }

  // Connects a client through the monitor's own open.
  HANDLE Connect();
  // Everything received, once the client has closed its end.
  std::string Received() { return bytes_.get(); }

  // The reader takes nothing and stops once a client is connected.
  void StopReading() { readUntilEnd_.store(false); }
  // Waits for the reader to stop, then closes the server end.
  void Close();
  // Waits for the reader to stop, then drops the client without closing the server end.
  void Disconnect();

 private:
  std::u16string name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
  std::promise<void> connected_;
  std::promise<std::string> reader_;
  std::future<std::string> bytes_;
  std::atomic<bool> readUntilEnd_{true};
  std::atomic<bool> clientCame_{false};
};

}  // namespace hcy::test
