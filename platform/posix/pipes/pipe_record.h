// The record of one pipe instance: a small file that the server creates in the pipe's
// folder and that the server and its client map shared. It holds the pipe's configuration
// (direction, maximum instances, default time-out, the folded name) and one atomic word
// with the instance's state and connection generation.
//
// The state word decides every question that two processes could otherwise race on: a
// client takes a free instance by one compare-and-swap from Listening to Claimed, which
// also counts the generation up, so each connection of the instance has a number of its
// own, and moves it on to Connected once its connection is made. A client that finds its
// connection gone tells a server's DisconnectNamedPipe (the word moved to Disconnected or
// past its generation) from a server that closed or ended.
//
// The server holds a shared flock on its record for as long as the instance lives; a
// record whose lock is free belongs to a server that ended without closing (stale).
//
// A claiming client holds the record's claim lock, a lock of its own open of the record
// that the kernel ends when the client ends, from before its claim until the claim is
// Connected or given back. A word found Claimed while nobody holds the claim lock belongs
// to a client that died in its open: the instance is free again, as on a system where a
// client's open either connects or leaves nothing behind.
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
  Connected = 2,     // a client connected (its connection may not be accepted yet)
  Disconnected = 3,  // the server dropped its client; free again after ConnectNamedPipe
  Closed = 4,        // the server closed its handle
  Claimed = 5,       // a client is connecting (free when no client holds the claim lock)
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
  // A client's claim: takes the claim lock (waiting while another process holds it), then
  // moves Listening, or a Claimed left by a client that died, to Claimed with the next
  // generation, returned in *generation. True with the claim lock held; false (no lock
  // held) when the instance is not free.
  bool Claim(uint64_t* generation) const;
  // Ends a claim whose connection is made and whose generation is sent: Claimed to
  // Connected, and the claim lock ends. False when the server moved the word on meanwhile
  // (it disconnected or closed the instance).
  bool CompleteClaim(uint64_t generation) const;
  // Gives back a claim whose connection could not be made: free again, if the word is still
  // that claim's, and the claim lock ends.
  void Unclaim(uint64_t generation) const;
  // Frees an instance left Claimed by a client that died before its claim was done. True
  // when no claim is in progress any more; false while a live client holds the claim lock.
  bool ReleaseAbandonedClaim() const;
  // Whether a client can take the instance now: Listening, or left Claimed by a dead
  // client (which this frees).
  bool Free() const;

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
