#include "cli/log_files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <vector>

#include "cli/data_folder.h"
#include "cli/options.h"

namespace hcy::cli {

bool PrintLogFile(const hcy::WideString& file) {
  std::string host = HostPathOf(file);
  std::ifstream log(host, std::ios::binary);
  if (!log) {
    int reason = errno;
    if (reason == ENOENT || reason == ENOTDIR) return false;
    throw CommandError("cannot read the log " + hcy::Narrow(file) + ": " + strerror(reason));
  }
  std::vector<char> chunk(1 << 16);
  while (log) {
    log.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = log.gcount();
    if (got > 0 && fwrite(chunk.data(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) {
      throw CommandError("cannot write the log to standard output");
    }
  }
  if (log.bad()) throw CommandError("cannot read " + host);
  return true;
}

}  // namespace hcy::cli
