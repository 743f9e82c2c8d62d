#include "platform/posix/sockets/host_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hcy {

int OpenHostSocket(HostSocketFamily family, HostSocketType type, int protocol, HostSocketError* error) {
  int hostFamily = family == HostSocketFamily::Local ? AF_UNIX : (family == HostSocketFamily::Inet ? AF_INET : AF_INET6);
  int hostType = (type == HostSocketType::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
  int descriptor = socket(hostFamily, hostType, protocol);
  if (descriptor >= 0) {
    *error = HostSocketError::None;
    return descriptor;
  }
  switch (errno) {
    case EAFNOSUPPORT: *error = HostSocketError::FamilyUnsupported; break;
    case ESOCKTNOSUPPORT:
    case EINVAL: *error = HostSocketError::TypeUnsupported; break;
    case EPROTONOSUPPORT:
    case EPROTOTYPE: *error = HostSocketError::ProtocolUnsupported; break;
    case EMFILE:
    case ENFILE: *error = HostSocketError::TooManyOpen; break;
    case ENOBUFS:
    case ENOMEM: *error = HostSocketError::NoBuffers; break;
    case EACCES:
    case EPERM: *error = HostSocketError::AccessDenied; break;
    default: *error = HostSocketError::Other; break;
  }
  return -1;
}

void CloseHostSocket(int descriptor) { close(descriptor); }

}  // namespace hcy
