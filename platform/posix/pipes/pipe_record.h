// The record of one pipe instance: a small file that the server creates in the pipe's
// folder and that the server and its client map shared. It holds the pipe's configuration
// (direction, maximum instances, default time-out, the folded name) and one atomic word
// with the instance's state and connection generation.
//
// The state word decides every question that two processes could otherwise race on: a
// client takes a free instance by one compare-and-swap from Listening to Connected, which
// also counts the generation up, so each connection of the instance has a number of its
// own. A client that finds its connection gone tells a server's DisconnectNamedPipe (the
// word moved to Disconnected or past its generation) from a server that closed or ended.
//
// The server holds a shared flock on its record for as long as the instance lives; a
// record whose lock is free belongs to a server that ended without closing (stale).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace hcy {

enum class PipeState : uint8_t {
  Creating = 0,      // being set up; no client may take it yet
  Listening = 1,     // free: the next client takes it
  Connected = 2,     // a client took it (its connection may not be accepted yet)
  Disconnected = 3,  // the server dropped its client; free again after ConnectNamedPipe
  Closed = 4,        // the server closed its handle
};

struct PipeWord {
  uint64_t generation;
  PipeState state;
};

struct PipeConfig {
  DWORD direction;       // PIPE_ACCESS_INBOUND, PIPE_ACCESS_OUTBOUND or PIPE_ACCESS_DUPLEX
  DWORD maxInstances;    // 1..254, or PIPE_UNLIMITED_INSTANCES
  DWORD defaultTimeOut;  // milliseconds, for WaitNamedPipeW with NMPWAIT_USE_DEFAULT_WAIT
};

struct PipeRecordHeader;

// A process's mapping of one record; unmapped and closed when it goes.
struct PipeRecord {
  PipeRecord() = default;
  ~PipeRecord();
  PipeRecord(const PipeRecord&) = delete;
  PipeRecord& operator=(const PipeRecord&) = delete;

  PipeConfig Config() const;
  std::u16string_view Name() const;
  PipeWord Load() const;
  // Moves the word from `from` to `to` keeping the generation. False (nothing changed) when
  // the state was not `from`; *seen receives the word found.
  bool Move(PipeState from, PipeState to, PipeWord* seen) const;
  // A client's claim: Listening to Connected with the next generation, returned in
  // *generation. False when the instance is not free.
  bool Claim(uint64_t* generation) const;
  // Gives back a claim whose connection could not be made: free again, if the word is still
  // that claim's.
  void Unclaim(uint64_t generation) const;

  int fd = -1;
  void* base = nullptr;
  size_t size = 0;
};

// Creates record `file` in the folder open as `folderFd`, in state Creating and holding the
// server's lock. 0 or errno (EEXIST: the file name is taken).
int PipeRecordCreate(int folderFd, const std::string& file, const PipeConfig& config,
                     std::u16string_view name, std::unique_ptr<PipeRecord>* record);

enum class PipeRecordFound { Live, Stale, Foreign };

// Opens and maps record `file`. Live: a running server holds it (*record is set). Stale:
// its server ended without closing. Foreign: the file is no record of this layer. 0 or
// errno (ENOENT: no such file).
int PipeRecordOpen(int folderFd, const std::string& file, std::unique_ptr<PipeRecord>* record,
                   PipeRecordFound* found);

// Ends the server's hold on its record, which makes it stale for everyone else.
void PipeRecordReleaseHold(const PipeRecord& record);

}  // namespace hcy
