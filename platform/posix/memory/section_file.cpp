#include "platform/posix/memory/section_file.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

constexpr uint32_t kSectionMagic = 0x4345'5348;  // "HSEC"
constexpr uint32_t kSectionVersion = 1;

// The start of a section's file. A mutex's file begins with another magic, so neither kind
// is ever taken for the other.
struct SectionHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t size;
  uint32_t protection;
  uint32_t nameLength;          // UTF-16 units of the object name
  char16_t name[MAX_PATH + 1];  // the object name, for telling a hash collision apart
};
static_assert(sizeof(SectionHeader) <= kSectionDataOffset, "the header fits before the section's bytes");

// The section's file size for `size` bytes, or false when that is more than a file can hold.
bool FileSizeFor(uint64_t size, off_t* fileSize) {
  if (size > uint64_t(INT64_MAX) - kSectionDataOffset) return false;
  *fileSize = off_t(kSectionDataOffset + size);
  return true;
}

// Sizes a new file: its bytes read as zero until written.
DWORD SizeNewFile(int fd, uint64_t size) {
  off_t fileSize = 0;
  if (!FileSizeFor(size, &fileSize)) return ERROR_NOT_ENOUGH_MEMORY;
  if (ftruncate(fd, fileSize) == 0) return ERROR_SUCCESS;
  return Win32ErrorFromErrno(errno, {{EFBIG, ERROR_NOT_ENOUGH_MEMORY}, {EINVAL, ERROR_NOT_ENOUGH_MEMORY}});
}

// What the kind's steps need of one open.
struct SectionOpen {
  const MutexName* name;
  uint64_t size;
  DWORD protection;
  SectionFileHold* hold;
};

// Reads the header of an existing file: whether it is a section of the open's name, and its
// size and protection.
DWORD AttachSection(int fd, const struct stat& info, void* context) {
  SectionOpen& open = *static_cast<SectionOpen*>(context);
  const std::u16string& name = open.name->object;
  SectionHeader header;
  ssize_t got = RetryInterrupted([&] { return pread(fd, &header, sizeof header, 0); });
  if (got < 0) return Win32ErrorFromErrno(errno);
  off_t fileSize = 0;
  bool section = size_t(got) == sizeof header && header.magic == kSectionMagic && header.version == kSectionVersion &&
                 header.nameLength == name.size() &&
                 memcmp(header.name, name.data(), name.size() * sizeof(char16_t)) == 0 &&
                 FileSizeFor(header.size, &fileSize) && info.st_size >= fileSize &&
                 (header.protection == PAGE_READONLY || header.protection == PAGE_READWRITE);
  if (!section) return ERROR_INVALID_HANDLE;
  open.hold->size = header.size;
  open.hold->protection = header.protection;
  return ERROR_SUCCESS;
}

// Sizes a new file and writes its header.
DWORD FillSection(int fd, void* context) {
  SectionOpen& open = *static_cast<SectionOpen*>(context);
  const std::u16string& name = open.name->object;
  DWORD error = SizeNewFile(fd, open.size);
  if (error != ERROR_SUCCESS) return error;
  SectionHeader header;
  memset(&header, 0, sizeof header);
  header.magic = kSectionMagic;
  header.version = kSectionVersion;
  header.size = open.size;
  header.protection = open.protection;
  header.nameLength = uint32_t(name.size());
  memcpy(header.name, name.data(), name.size() * sizeof(char16_t));
  ssize_t put = RetryInterrupted([&] { return pwrite(fd, &header, sizeof header, 0); });
  if (put < 0) return Win32ErrorFromErrno(errno);
  return size_t(put) == sizeof header ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_DISK_FULL);
}

// Its owner could change the memory under every other user of the section: only the
// account's own sections are joined (root's too, though root could open any file).
constexpr NamedObjectKind kSectionKind = {".section-", true, AttachSection, FillSection, nullptr};

}  // namespace

DWORD SectionFileOpen(const MutexName& name, bool create, uint64_t size, DWORD protection, SectionFileHold* hold) {
  SectionOpen open = {&name, size, protection, hold};
  DWORD error = NamedObjectFileOpen(MutexFolder(), name.fileName, create, kSectionKind, &open, hold);
  if (error == ERROR_SUCCESS && hold->created) {
    hold->size = size;
    hold->protection = protection;
  }
  return error;
}

DWORD SectionFileUnnamed(uint64_t size, DWORD protection, SectionFileHold* hold) {
  int fd = memfd_create("section", MFD_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  DWORD error = SizeNewFile(fd, size);
  if (error != ERROR_SUCCESS) {
    close(fd);
    return error;
  }
  hold->fd = fd;
  hold->path.clear();
  hold->size = size;
  hold->protection = protection;
  hold->created = true;
  return ERROR_SUCCESS;
}

}  // namespace hcy
