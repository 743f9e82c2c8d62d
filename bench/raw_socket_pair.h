// The reference for relay throughput: a bare Unix stream socket pair, written in the
// relay's pattern (a zero-byte write, then the buffer in one write), with the send buffer
// size of the platform's pipe sockets, and read by a child process that reads with the UI
// program's read size and drops the bytes, as the discard UI does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "bench/cpu_pinning.h"

namespace hcy::bench {

struct RawPair {
  int fd = -1;        // the writing end
  pid_t reader = -1;  // the child that reads the other end
  unsigned writeBytes = 0;
  std::vector<char> buffer;
  unsigned long long sent = 0;
};

// Makes the pair and starts the reader on `readerCpu` (-1: anywhere); returns once the
// reader waits in its first receive. False with `error`.
bool OpenRawPair(unsigned writeBytes, int readerCpu, RawPair* pair, std::string* error);
// Sends `bytes` on the calling thread; *ns is the time from the first write's call to the
// last write's return.
bool SendRaw(RawPair* pair, unsigned long long bytes, long long* ns, std::string* error);
// Ends the stream and reaps the reader. False with `error` when the reader read another
// count than was sent. Safe on a pair that did not open.
bool CloseRawPair(RawPair* pair, std::string* error);

}  // namespace hcy::bench
