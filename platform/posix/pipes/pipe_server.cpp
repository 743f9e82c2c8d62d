#include "platform/posix/pipes/pipe_server.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <initializer_list>
#include <set>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/pipes/pipe_socket.h"

namespace hcy {
namespace {

constexpr unsigned kMaxIndex = 100'000;
// How often a wait looks again at a claim in progress: a client that dies before it
// connects wakes no one, so its end is seen only by looking.
constexpr int kClaimRecheckMs = 10;
// Yields before a wait for a client that is completing its claim starts to sleep: the
// client needs only a few instructions after sending its generation.
constexpr int kClaimSpins = 100;

DWORD StateError(PipeState state) {
  switch (state) {
    case PipeState::Disconnected:
      return ERROR_PIPE_NOT_CONNECTED;
    case PipeState::Closed:
      return ERROR_BROKEN_PIPE;
    default:
      return ERROR_PIPE_LISTENING;
  }
}

// Moves the word to `to` from whichever of `from` it is in. False when it is in none.
bool MoveFromAny(const PipeRecord& record, std::initializer_list<PipeState> from, PipeState to) {
  for (;;) {
    PipeWord seen = record.Load();
    bool listed = false;
    for (PipeState state : from) listed = listed || state == seen.state;
    if (!listed) return false;
    if (record.Move(seen.state, to, &seen)) return true;
  }
}

// Adds the instance to the locked folder: checks the existing instances, then makes the
// record and the socket, and opens the instance to clients.
DWORD AddInstance(PipeServer& server, const PipeName& name, const PipeConfig& config, bool firstInstance) {
  bool otherName = false;
  std::vector<PipeInstance> live = PipeFolderLiveInstances(server.folder, name.folded, &otherName);
  if (otherName) return ERROR_ACCESS_DENIED;
  if (!live.empty()) {
    if (firstInstance) return ERROR_ACCESS_DENIED;
    PipeConfig existing = live.front().record->Config();
    if (existing.direction != config.direction || existing.maxInstances != config.maxInstances) {
      return ERROR_ACCESS_DENIED;
    }
    if (existing.maxInstances != PIPE_UNLIMITED_INSTANCES && live.size() >= existing.maxInstances) {
      return ERROR_PIPE_BUSY;
    }
  }
  std::set<unsigned> taken;
  for (const PipeInstance& instance : live) taken.insert(instance.index);
  int made = EEXIST;
  unsigned index = 0;
  for (; index <= kMaxIndex; ++index) {
    if (taken.count(index)) continue;
    made = PipeRecordCreate(server.folder.fd, PipeRecordFile(index), config, name.folded, &server.record);
    if (made != EEXIST) break;  // a file this layer does not know holds that index
  }
  if (made != 0) return Win32ErrorFromErrno(made);
  server.index = index;
  server.direction = config.direction;
  int error = PipeSocketListen(server.folder.fd, index, &server.listenFd);
  if (error == 0) {
    server.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server.wakeFd < 0) error = errno;
  }
  if (error != 0) {
    PipeFolderRemoveInstance(server.folder, index);
    return Win32ErrorFromErrno(error);
  }
  PipeWord seen;
  server.record->Move(PipeState::Creating, PipeState::Listening, &seen);
  return ERROR_SUCCESS;
}

}  // namespace

PipeConnection::~PipeConnection() { close(fd); }

PipeServer::~PipeServer() {
  if (listenFd >= 0) close(listenFd);
  if (wakeFd >= 0) close(wakeFd);
}

void PipeServer::Wake() {
  uint64_t one = 1;
  (void)!write(wakeFd, &one, sizeof one);
}

// Drops connections waiting in the backlog: they belong to no claim the instance keeps.
void PipeServer::DropPending() {
  int fd = -1;
  while (PipeSocketAccept(listenFd, &fd) == 0) close(fd);
}

// Reads the generation a new connection starts with. False when the connection ends first
// or the instance is woken (disconnected or closed) meanwhile.
bool PipeServer::ReceiveHello(int fd, uint64_t* generation) {
  char* bytes = reinterpret_cast<char*>(generation);
  size_t got = 0;
  while (got < sizeof *generation) {
    pollfd wait[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(wait, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wait[1].revents & POLLIN) return false;
    ssize_t taken = read(fd, bytes + got, sizeof *generation - got);  // cannot block: poll saw bytes or the end
    if (taken == 0) return false;
    if (taken < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += size_t(taken);
  }
  return true;
}

// Waits until the client that sent `generation` has completed its claim. True when the
// instance is Connected to that claim; false when the claim was given back, the client
// died before completing it (the instance is then free again) or the server moved on.
bool PipeServer::ClaimCompleted(uint64_t generation) {
  for (int round = 0;; ++round) {
    PipeWord word = record->Load();
    if (word.generation != generation || word.state != PipeState::Claimed) {
      return word.generation == generation && word.state == PipeState::Connected;
    }
    if (record->ReleaseAbandonedClaim()) continue;  // completed, or freed: look again
    if (round < kClaimSpins) {
      sched_yield();
    } else {
      poll(nullptr, 0, 1);
    }
  }
}

// Waits until the connection of the instance's current claim is accepted. 0, or the error
// of the state the instance is in when it has no claim to wait for.
DWORD PipeServer::AwaitClient() {
  std::lock_guard<std::mutex> accepting(acceptLock_);
  for (;;) {
    PipeWord word = record->Load();
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (closed_) return ERROR_BROKEN_PIPE;
      if (word.state == PipeState::Connected && connection_ && connectionGeneration_ == word.generation) return 0;
    }
    bool claiming = word.state == PipeState::Claimed;
    if (claiming && record->ReleaseAbandonedClaim()) continue;  // completed, or freed: look again
    if (word.state != PipeState::Listening && !claiming && word.state != PipeState::Connected) {
      return StateError(word.state);
    }
    pollfd wait[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = poll(wait, 2, claiming ? kClaimRecheckMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Win32ErrorFromErrno(errno);
    }
    if (ready == 0) continue;  // look at the claim again
    if (wait[1].revents & POLLIN) {
      uint64_t count;
      (void)!read(wakeFd, &count, sizeof count);
      continue;  // look at the state again
    }
    if (!(wait[0].revents & POLLIN)) return ERROR_BROKEN_PIPE;  // the listener was shut down
    int fd = -1;
    int accepted = PipeSocketAccept(listenFd, &fd);
    if (accepted == EAGAIN) continue;  // another thread took it
    if (accepted != 0) return accepted == EINVAL ? DWORD(ERROR_BROKEN_PIPE) : Win32ErrorFromErrno(accepted);
    uint64_t hello = 0;
    bool greeted = ReceiveHello(fd, &hello) && ClaimCompleted(hello);
    std::lock_guard<std::mutex> guard(lock_);
    word = record->Load();
    if (greeted && !closed_ && word.state == PipeState::Connected && word.generation == hello) {
      PipeTuneSocket(fd);
      connection_ = std::make_shared<PipeConnection>(fd);
      connectionGeneration_ = hello;
      return 0;
    }
    close(fd);
  }
}

// The connection to use for a read or write, accepting the claimed client's connection
// when that has not happened yet.
DWORD PipeServer::Current(std::shared_ptr<PipeConnection>* connection) {
  for (;;) {
    PipeWord word = record->Load();
    if (word.state != PipeState::Connected) return StateError(word.state);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (closed_) return ERROR_BROKEN_PIPE;
      if (connection_ && connectionGeneration_ == word.generation) {
        *connection = connection_;
        return 0;
      }
    }
    DWORD error = AwaitClient();
    if (error != 0) return error;
  }
}

// The error of a read or write whose connection ended: the server's own disconnect, or
// the client's close.
DWORD PipeServer::GoneError(bool writing) {
  if (record->Load().state == PipeState::Disconnected) return ERROR_PIPE_NOT_CONNECTED;
  return writing ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
}

DWORD PipeServer::Read(void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (!(direction & PIPE_ACCESS_INBOUND)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<PipeConnection> connection;
  DWORD error = Current(&connection);
  if (error != 0) return error;
  // A zero-byte read waits for data, as on a pipe, without taking any.
  if (size == 0) return PipeWaitReadable(connection->fd) ? DWORD(0) : GoneError(false);
  int result = PipeReceive(connection->fd, buffer, size, done);
  if (result == 0 && *done > 0) return 0;
  if (result == 0 || result == ECONNRESET || result == EPIPE) return GoneError(false);
  return Win32ErrorFromErrno(result);
}

DWORD PipeServer::Write(const void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (!(direction & PIPE_ACCESS_OUTBOUND)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<PipeConnection> connection;
  DWORD error = Current(&connection);
  if (error != 0) return error;
  int result = size == 0 ? PipeSendNothing(connection->fd) : PipeSendAll(connection->fd, buffer, size, done);
  if (result == 0) return 0;
  if (result == EPIPE || result == ECONNRESET || result == ENOTCONN) return GoneError(true);
  return Win32ErrorFromErrno(result);
}

DWORD PipeServer::Flush() {
  if (!(direction & PIPE_ACCESS_OUTBOUND)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<PipeConnection> connection;
  DWORD error = Current(&connection);
  if (error != 0) return error;
  int result = PipeWaitDrained(connection->fd);
  if (result == 0) return 0;
  return result == EPIPE ? GoneError(true) : Win32ErrorFromErrno(result);
}

DWORD PipeServer::Connect() {
  PipeWord word = record->Load();
  if (word.state == PipeState::Disconnected) {
    record->Move(PipeState::Disconnected, PipeState::Listening, &word);
    word = record->Load();
  }
  bool claiming = word.state == PipeState::Claimed;
  if (word.state != PipeState::Listening && !claiming && word.state != PipeState::Connected) {
    return StateError(word.state);
  }
  bool cameBefore = word.state == PipeState::Connected;
  DWORD error = AwaitClient();
  if (error != 0 || !cameBefore) return error;
  std::shared_ptr<PipeConnection> connection;
  error = Current(&connection);
  if (error != 0) return error;
  return PipePeerGone(connection->fd) ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED;
}

DWORD PipeServer::Disconnect() {
  std::shared_ptr<PipeConnection> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!MoveFromAny(*record, {PipeState::Listening, PipeState::Claimed, PipeState::Connected},
                     PipeState::Disconnected)) {
      return StateError(record->Load().state);
    }
    dropped = std::move(connection_);
  }
  // The state changed first, so a client that sees its connection end finds why.
  if (dropped) PipeSocketShutdown(dropped->fd);
  DropPending();
  Wake();
  return 0;
}

DWORD PipeServer::Close() {
  std::shared_ptr<PipeConnection> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return 0;
    closed_ = true;
    // A disconnected client keeps seeing the disconnect.
    MoveFromAny(*record, {PipeState::Creating, PipeState::Listening, PipeState::Claimed, PipeState::Connected},
                PipeState::Closed);
    dropped = std::move(connection_);
  }
  if (dropped) PipeSocketShutdown(dropped->fd);
  DropPending();
  PipeSocketShutdown(listenFd);
  Wake();
  PipeFolderLock(&folder);
  PipeFolderRemoveInstance(folder, index);
  PipeRecordReleaseHold(*record);
  PipeFolderRemoveIfEmpty(folder);
  PipeFolderUnlock(&folder);
  return 0;
}

DWORD PipeServer::ServerCredentials(PipeCredentials* credentials) {
  return Win32ErrorFromErrno(PipePeerCredentials(listenFd, credentials));
}

DWORD PipeServer::ClientProcessId(ULONG* processId) {
  std::shared_ptr<PipeConnection> connection;
  DWORD error = Current(&connection);
  if (error != 0) return error;
  PipeCredentials credentials;
  error = Win32ErrorFromErrno(PipePeerCredentials(connection->fd, &credentials));
  if (error == 0) *processId = ULONG(credentials.pid);
  return error;
}

DWORD PipeServer::GrantedAccess() const {
  DWORD access = READ_CONTROL | WRITE_DAC | WRITE_OWNER;
  if (direction & PIPE_ACCESS_INBOUND) access |= FILE_GENERIC_READ;
  if (direction & PIPE_ACCESS_OUTBOUND) access |= FILE_GENERIC_WRITE;
  return access;
}

DWORD PipeServerCreate(const PipeName& name, const PipeConfig& config, bool firstInstance,
                       std::shared_ptr<PipeServer>* server) {
  auto made = std::make_shared<PipeServer>();
  DWORD error = PipeFolderOpen(name, true, &made->folder);
  if (error != 0) return error;
  error = AddInstance(*made, name, config, firstInstance);
  if (error != 0) PipeFolderRemoveIfEmpty(made->folder);
  PipeFolderUnlock(&made->folder);
  if (error == 0) *server = std::move(made);
  return error;
}

std::shared_ptr<PipeServer> PipeServerFromHandle(HANDLE handle) {
  auto end = PipeEndFromHandle(handle);
  return end && end->isServer ? std::static_pointer_cast<PipeServer>(end) : nullptr;
}

}  // namespace hcy
