#include "platform/posix/pipes/pipe_record.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/posix/files/retrying_io.h"

namespace hcy {

// The layout in the file: this header, then the folded name in UTF-16 units.
struct PipeRecordHeader {
  uint32_t magic;
  uint32_t nameUnits;
  uint32_t direction;
  uint32_t maxInstances;
  uint32_t defaultTimeOut;
  uint32_t reserved;
  std::atomic<uint64_t> word;  // generation << 8 | state
};

namespace {

constexpr uint32_t kRecordMagic = 0x50594348u;  // "HCYP"
// Shared between processes through the mapping: the atomic must work without a lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the state word needs lock-free 64-bit atomics");

uint64_t Pack(uint64_t generation, PipeState state) { return generation << 8 | uint64_t(state); }
PipeWord Unpack(uint64_t word) { return {word >> 8, PipeState(word & 0xFF)}; }

PipeRecordHeader* HeaderOf(const PipeRecord& record) { return static_cast<PipeRecordHeader*>(record.base); }

// The claim lock: a write lock on the record's first byte that belongs to one open of the
// record (an open file description lock), so a process's other opens of the record neither
// share nor end it, and the kernel ends it with the process. It never meets the server's
// hold, which is a flock. 0 or errno (EAGAIN: held elsewhere and not `wait`).
int LockClaim(int fd, bool wait) {
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void UnlockClaim(int fd) {
  struct flock range = {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &range);
}

}  // namespace

PipeRecord::~PipeRecord() {
  if (base) munmap(base, size);
  if (fd >= 0) close(fd);
}

PipeConfig PipeRecord::Config() const {
  const PipeRecordHeader* header = HeaderOf(*this);
  return {header->direction, header->maxInstances, header->defaultTimeOut};
}

std::u16string_view PipeRecord::Name() const {
  const char* units = static_cast<const char*>(base) + sizeof(PipeRecordHeader);
  return {reinterpret_cast<const char16_t*>(units), HeaderOf(*this)->nameUnits};
}

PipeWord PipeRecord::Load() const { return Unpack(HeaderOf(*this)->word.load()); }

bool PipeRecord::Move(PipeState from, PipeState to, PipeWord* seen) const {
  std::atomic<uint64_t>& word = HeaderOf(*this)->word;
  uint64_t current = word.load();
  for (;;) {
    *seen = Unpack(current);
    if (seen->state != from) return false;
    if (word.compare_exchange_weak(current, Pack(seen->generation, to))) return true;
  }
}

bool PipeRecord::Claim(uint64_t* generation) const {
  PipeState state = Load().state;
  if (state != PipeState::Listening && state != PipeState::Claimed) return false;
  if (LockClaim(fd, true) != 0) return false;
  // With the claim lock held here, a Claimed word has no live client.
  PipeWord seen;
  Move(PipeState::Claimed, PipeState::Listening, &seen);
  std::atomic<uint64_t>& word = HeaderOf(*this)->word;
  uint64_t current = word.load();
  for (;;) {
    seen = Unpack(current);
    if (seen.state != PipeState::Listening) {
      UnlockClaim(fd);
      return false;
    }
    if (word.compare_exchange_weak(current, Pack(seen.generation + 1, PipeState::Claimed))) {
      *generation = seen.generation + 1;
      return true;
    }
  }
}

bool PipeRecord::CompleteClaim(uint64_t generation) const {
  uint64_t claimed = Pack(generation, PipeState::Claimed);
  bool completed = HeaderOf(*this)->word.compare_exchange_strong(claimed, Pack(generation, PipeState::Connected));
  UnlockClaim(fd);
  return completed;
}

void PipeRecord::Unclaim(uint64_t generation) const {
  uint64_t claimed = Pack(generation, PipeState::Claimed);
  HeaderOf(*this)->word.compare_exchange_strong(claimed, Pack(generation, PipeState::Listening));
  UnlockClaim(fd);
}

bool PipeRecord::ReleaseAbandonedClaim() const {
  if (Load().state != PipeState::Claimed) return true;
  if (LockClaim(fd, false) != 0) return false;
  PipeWord seen;
  Move(PipeState::Claimed, PipeState::Listening, &seen);
  UnlockClaim(fd);
  return true;
}

bool PipeRecord::Free() const { return ReleaseAbandonedClaim() && Load().state == PipeState::Listening; }

int PipeRecordCreate(int folderFd, const std::string& file, const PipeConfig& config, std::u16string_view name,
                     std::unique_ptr<PipeRecord>* record) {
  int fd = openat(folderFd, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  auto made = std::make_unique<PipeRecord>();
  made->fd = fd;
  made->size = sizeof(PipeRecordHeader) + name.size() * sizeof(char16_t);
  int error = 0;
  // The mode is exactly 0600, whatever the umask; the server's hold comes before anyone
  // can find the file (creators and clients look only under the folder's lock).
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, off_t(made->size)) != 0 || (error = FlockRetrying(fd, LOCK_SH)) != 0) {
    error = error ? error : errno;
  } else {
    made->base = mmap(nullptr, made->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (made->base == MAP_FAILED) {
      made->base = nullptr;
      error = errno;
    }
  }
  if (error != 0) {
    unlinkat(folderFd, file.c_str(), 0);
    return error;
  }
  PipeRecordHeader* header = new (made->base) PipeRecordHeader{};
  header->magic = kRecordMagic;
  header->nameUnits = uint32_t(name.size());
  header->direction = config.direction;
  header->maxInstances = config.maxInstances;
  header->defaultTimeOut = config.defaultTimeOut;
  memcpy(static_cast<char*>(made->base) + sizeof(PipeRecordHeader), name.data(), name.size() * sizeof(char16_t));
  header->word.store(Pack(0, PipeState::Creating));
  *record = std::move(made);
  return 0;
}

int PipeRecordOpen(int folderFd, const std::string& file, std::unique_ptr<PipeRecord>* record,
                   PipeRecordFound* found) {
  int fd = openat(folderFd, file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  auto opened = std::make_unique<PipeRecord>();
  opened->fd = fd;
  struct stat info;
  if (fstat(fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || size_t(info.st_size) < sizeof(PipeRecordHeader)) {
    *found = PipeRecordFound::Foreign;
    return 0;
  }
  // A free exclusive lock means no server holds the record any more.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    *found = PipeRecordFound::Stale;
    return 0;
  }
  opened->size = size_t(info.st_size);
  opened->base = mmap(nullptr, opened->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (opened->base == MAP_FAILED) {
    opened->base = nullptr;
    return errno;
  }
  const PipeRecordHeader* header = HeaderOf(*opened);
  if (header->magic != kRecordMagic ||
      opened->size != sizeof(PipeRecordHeader) + size_t(header->nameUnits) * sizeof(char16_t)) {
    *found = PipeRecordFound::Foreign;
    return 0;
  }
  *found = PipeRecordFound::Live;
  *record = std::move(opened);
  return 0;
}

void PipeRecordReleaseHold(const PipeRecord& record) { flock(record.fd, LOCK_UN); }

}  // namespace hcy
