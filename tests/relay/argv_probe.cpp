// A stand-in for the UI program that records how it was started and exits: one line per
// argument ("arg:" and its text), the value of RELAY_PROBE_MARK ("mark:"), whether it
// leads a process group of its own ("group-leader:1") and the account it runs as ("uid:"). The record goes to the file that
// RELAY_PROBE_RECORD names, written whole under a temporary name and then renamed, so a
// reader never sees half of it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  const char* recordPath = getenv("RELAY_PROBE_RECORD");
  if (recordPath == nullptr || *recordPath == 0) return 2;
  std::string record;
  for (int i = 0; i < argc; ++i) record += "arg:" + std::string(argv[i]) + "\n";
  const char* mark = getenv("RELAY_PROBE_MARK");
  record += "mark:" + std::string(mark != nullptr ? mark : "") + "\n";
  record += "group-leader:" + std::string(getpgrp() == getpid() ? "1" : "0") + "\n";
  record += "uid:" + std::to_string(getuid()) + "\n";

  std::string temporary = std::string(recordPath) + ".tmp";
  FILE* out = fopen(temporary.c_str(), "wb");
  if (out == nullptr) return 1;
  bool written = fwrite(record.data(), 1, record.size(), out) == record.size();
  if (fclose(out) != 0 || !written) return 1;
  return rename(temporary.c_str(), recordPath) == 0 ? 0 : 1;
}
