#include "tests/relay/test_pipe_server.h"

#include <gtest/gtest.h>

#include "platform/platform_cxx.h"
#include "relay/pipe_channel.h"

namespace hcy::test {

PipeServer::PipeServer() {
  static std::atomic<int> counter{0};
  name_ = u"\\\\.\\pipe\\relay-test-server-" + Wide(std::to_string(++counter));
  server_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  EXPECT_NE(server_, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
  bytes_ = reader_.get_future();
  thread_ = std::thread([this] {
    std::string bytes;
    if (ConnectNamedPipe(server_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA) {
      clientCame_.store(true);
      connected_.set_value();
      if (readUntilEnd_.load()) {
        char buffer[65536];
        DWORD count = 0;
        while (ReadFile(server_, buffer, sizeof buffer, &count, nullptr)) bytes.append(buffer, count);
      }
    } else {
      connected_.set_value();
    }
    reader_.set_value(bytes);
  });
}

PipeServer::~PipeServer() {
  if (thread_.joinable()) {
    // A reader still waiting for its client is let go by a client of its own.
    if (!clientCame_.load()) {
      HANDLE client = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }
    thread_.join();
  }
  if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
}

HANDLE PipeServer::Connect() {
  HANDLE client = nullptr;
  if (!NamedPipeConnect(name_.c_str(), &client)) {
    ADD_FAILURE() << "cannot connect, last error " << GetLastError();
    return client;
  }
  connected_.get_future().wait();
  return client;
}

void PipeServer::Close() {
  thread_.join();
  CloseHandle(server_);
  server_ = INVALID_HANDLE_VALUE;
}

void PipeServer::Disconnect() {
  thread_.join();
  DisconnectNamedPipe(server_);
}

}  // namespace hcy::test
