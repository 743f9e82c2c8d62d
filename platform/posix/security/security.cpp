// Security descriptors of files and folders, derived from their host status: the owner and
// group become SIDs (sid.h), the permission bits an access-allowed entry each for the owner,
// the group and Everyone. The descriptor is self-relative, in one block of the local heap.
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_object.h"
#include "platform/posix/heap/local_heap.h"
#include "platform/posix/pipes/pipe_end.h"
#include "platform/posix/security/sid.h"

namespace hcy {
namespace {

constexpr BYTE kDescriptorRevision = 1;
constexpr BYTE kAclRevision = 2;
constexpr WORD kSelfRelative = 0x8000;
constexpr WORD kDaclPresent = 0x0004;
constexpr SECURITY_INFORMATION kSaclInformation = 0x8;  // SACL_SECURITY_INFORMATION
constexpr ACCESS_MASK kDeleteChild = 0x0040;  // FILE_DELETE_CHILD

// The self-relative descriptor header; the offsets count from its first byte, 0 = absent.
struct DescriptorHeader {
  BYTE revision;
  BYTE sbz1;
  WORD control;
  DWORD owner;
  DWORD group;
  DWORD sacl;
  DWORD dacl;
};
static_assert(sizeof(DescriptorHeader) == 20, "self-relative descriptor header is 20 bytes");

struct AcePlan {
  SidBuffer sid;
  ACCESS_MASK mask;
};

// What one rwx triple of the mode grants. Deleting entries of a folder comes with write
// access to it, except that in a sticky folder only its owner may delete others' entries.
ACCESS_MASK RightsOf(mode_t triple, bool folder, bool mayDeleteChildren) {
  ACCESS_MASK mask = 0;
  if (triple & 4) mask |= FILE_GENERIC_READ;
  if (triple & 2) {
    mask |= FILE_GENERIC_WRITE;
    if (folder && mayDeleteChildren) mask |= kDeleteChild;
  }
  if (triple & 1) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

// Owner, group and others in this order; classes without any right get no entry. The
// owner always may change the permissions (chmod), hence its WRITE_DAC.
std::vector<AcePlan> AcesFromMode(const struct stat& info) {
  bool folder = S_ISDIR(info.st_mode);
  bool sticky = (info.st_mode & S_ISVTX) != 0;
  std::vector<AcePlan> aces;
  aces.push_back({SidForUser(info.st_uid), RightsOf((info.st_mode >> 6) & 7, folder, true) | WRITE_DAC});
  ACCESS_MASK group = RightsOf((info.st_mode >> 3) & 7, folder, !sticky);
  if (group) aces.push_back({SidForGroup(info.st_gid), group});
  ACCESS_MASK others = RightsOf(info.st_mode & 7, folder, !sticky);
  if (others) aces.push_back({SidEveryone(), others});
  return aces;
}

DWORD AclSize(const std::vector<AcePlan>& aces) {
  DWORD size = sizeof(ACL);
  for (const AcePlan& ace : aces) size += DWORD(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + ace.sid.size();
  return size;
}

void WriteAcl(BYTE* at, const std::vector<AcePlan>& aces) {
  ACL header = {};
  header.AclRevision = kAclRevision;
  header.AclSize = WORD(AclSize(aces));
  header.AceCount = WORD(aces.size());
  memcpy(at, &header, sizeof header);
  BYTE* next = at + sizeof header;
  for (const AcePlan& planned : aces) {
    ACCESS_ALLOWED_ACE ace = {};
    ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace.Header.AceSize = WORD(offsetof(ACCESS_ALLOWED_ACE, SidStart) + planned.sid.size());
    ace.Mask = planned.mask;
    memcpy(next, &ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
    memcpy(next + offsetof(ACCESS_ALLOWED_ACE, SidStart), planned.sid.data(), planned.sid.size());
    next += ace.Header.AceSize;
  }
}

// Builds the self-relative descriptor of an object from its status, with `ownerSid` as its
// owner, in one local-heap block.
DWORD SecurityFromStat(const struct stat& info, const SidBuffer& ownerSid, SECURITY_INFORMATION wanted,
                       PSID* owner, PSID* group, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
  SidBuffer groupSid = SidForGroup(info.st_gid);
  std::vector<AcePlan> aces = AcesFromMode(info);

  DescriptorHeader header = {};
  header.revision = kDescriptorRevision;
  header.control = kSelfRelative;
  DWORD size = sizeof header;
  if (wanted & OWNER_SECURITY_INFORMATION) {
    header.owner = size;
    size += ownerSid.size();
  }
  if (wanted & GROUP_SECURITY_INFORMATION) {
    header.group = size;
    size += groupSid.size();
  }
  if (wanted & DACL_SECURITY_INFORMATION) {
    header.control |= kDaclPresent;
    header.dacl = size;
    size += AclSize(aces);
  }
  BYTE* block = static_cast<BYTE*>(LocalBlockAlloc(size));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  memcpy(block, &header, sizeof header);
  if (header.owner) memcpy(block + header.owner, ownerSid.data(), ownerSid.size());
  if (header.group) memcpy(block + header.group, groupSid.data(), groupSid.size());
  if (header.dacl) WriteAcl(block + header.dacl, aces);
  if (owner && header.owner) *owner = block + header.owner;
  if (group && header.group) *group = block + header.group;
  if (dacl && header.dacl) *dacl = reinterpret_cast<PACL>(block + header.dacl);
  *descriptor = block;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace hcy

// Files, folders and pipe ends. The handle needs READ_CONTROL, which every generic right
// brings. The SACL can be asked for only by a caller that holds the security privilege
// (root); no object here has one. A file is owned by its owner's account. A pipe end (as
// SE_KERNEL_OBJECT or SE_FILE_OBJECT) is owned by the default owner of the server end's
// account (sid.h), as a Windows pipe is by its creator's token's default owner: for root
// that is the Administrators group, so the owner alone does not tell which account serves
// the pipe (GetNamedPipeServerProcessId does).
extern "C" DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type,
                                        SECURITY_INFORMATION info, PSID* owner, PSID* group,
                                        PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (owner) *owner = nullptr;
  if (group) *group = nullptr;
  if (dacl) *dacl = nullptr;
  if (sacl) *sacl = nullptr;
  if (descriptor) *descriptor = nullptr;
  if (type != SE_FILE_OBJECT && type != SE_KERNEL_OBJECT) return ERROR_INVALID_PARAMETER;
  if (!descriptor && (owner || group || dacl || sacl)) return ERROR_INVALID_PARAMETER;
  hcy::PipeSecurityFacts pipe;
  bool isPipe = hcy::PipeSecurityOf(handle, &pipe);
  auto file = isPipe ? nullptr : hcy::FileObjectFromHandle(handle);
  if (!isPipe && (type != SE_FILE_OBJECT || !file || file->fd < 0)) return ERROR_INVALID_HANDLE;
  if ((info & hcy::kSaclInformation) && geteuid() != 0) return ERROR_PRIVILEGE_NOT_HELD;
  if ((info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) &&
      !((isPipe ? pipe.access : file->access) & READ_CONTROL)) {
    return ERROR_ACCESS_DENIED;
  }
  if (isPipe && pipe.error != ERROR_SUCCESS) return pipe.error;
  if (!descriptor) return ERROR_SUCCESS;
  struct stat status = pipe.status;
  if (!isPipe && fstat(file->fd, &status) != 0) return hcy::Win32ErrorFromErrno(errno);
  hcy::SidBuffer ownerSid = isPipe ? hcy::SidDefaultOwner(status.st_uid) : hcy::SidForUser(status.st_uid);
  return hcy::SecurityFromStat(status, ownerSid, info, owner, group, dacl, descriptor);
}

extern "C" BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (!acl || !ace || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  for (DWORD i = 0;; ++i) {
    ACE_HEADER header;
    if (at + sizeof header > end) break;
    memcpy(&header, at, sizeof header);
    if (header.AceSize < sizeof header || at + header.AceSize > end) break;
    if (i == index) {
      *ace = at;
      return TRUE;
    }
    at += header.AceSize;
  }
  // The entries do not fit the list's own size: a damaged list.
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
