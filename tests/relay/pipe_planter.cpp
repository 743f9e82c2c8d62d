// Serves a pipe under a given name, as a program of whatever account runs it, and records
// how many bytes its client sent: the pipe another user plants under a job's name.
//
//   pipe_planter PIPE-NAME RECORD-FILE
//
// Once the pipe listens, RECORD-FILE.listening exists; when the client has closed,
// RECORD-FILE holds "received:<count>" (or "error:<code>" when the pipe could not be
// made). The machine root comes from HALCYRA_ROOT.
#include <stdio.h>

#include <string>

#include "platform/platform_test.h"

namespace {

bool WriteWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  FILE* out = fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
  if (fclose(out) != 0 || !written) return false;
  return rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string record = argv[2];
  WCHAR name[512] = {};
  PlatformUtf8ToWide(argv[1], name, 512);

  HANDLE server = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    WriteWhole(record, "error:" + std::to_string(GetLastError()));
    return 1;
  }
  WriteWhole(record + ".listening", "");

  unsigned long long received = 0;
  if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA) {
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(server, buffer, sizeof buffer, &count, nullptr)) received += count;
  }
  CloseHandle(server);
  return WriteWhole(record, "received:" + std::to_string(received)) ? 0 : 1;
}
