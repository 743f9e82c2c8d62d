#include "tests/files/holding_child.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace hcy::test {

namespace {

// The channel carries single characters; a request or an answer is a line of text.
constexpr char kEndOfLine = '\n';
constexpr char kRelease = 'q';

std::string ReceiveLine(const ChildChannel& channel) {
  std::string line;
  for (char c = channel.Receive(); c != 0 && c != kEndOfLine; c = channel.Receive()) line += c;
  return line;
}

std::string ReceiveLine(ChildProcess& child) {
  std::string line;
  for (char c = child.Receive(); c != 0 && c != kEndOfLine; c = child.Receive()) line += c;
  return line;
}

// Request "ACCESS SHARE PATH" (numbers in hex, the path in UTF-8); answer the decimal last
// error of the open, then the child waits for kRelease (or the test's end of the pipe).
HCY_CHILD_BODY(HoldFileOpen) {
  std::string request = ReceiveLine(channel);
  char* rest = nullptr;
  DWORD access = DWORD(strtoul(request.c_str(), &rest, 16));
  DWORD share = DWORD(strtoul(rest, &rest, 16));
  if (*rest != ' ') return 1;
  HANDLE file = Open(Wide(rest + 1), access, share, OPEN_EXISTING);
  std::string answer = std::to_string(file == INVALID_HANDLE_VALUE ? GetLastError() : 0) + kEndOfLine;
  for (char c : answer) channel.Send(c);
  channel.Receive();
  if (file == INVALID_HANDLE_VALUE) return 0;
  return CloseHandle(file) ? 0 : 2;
}

std::string Hex(DWORD value) {
  char text[16];
  snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

HoldingChild::HoldingChild(const WideString& path, DWORD access, DWORD share) : child_(HoldFileOpen) {
  if (!child_.started()) return;
  std::string request = Hex(access) + " " + Hex(share) + " " + Narrow(path) + kEndOfLine;
  for (char c : request) child_.Send(c);
  std::string answer = ReceiveLine(child_);
  if (!answer.empty()) openError_ = DWORD(strtoul(answer.c_str(), nullptr, 10));
}

int HoldingChild::Release() {
  child_.Send(kRelease);
  return child_.Join();
}

}  // namespace hcy::test
