// The host's socket calls behind the Windows Sockets face (sockets.cpp). Kept apart because
// the host's headers and the Win32 declarations define the same constant names with other
// values.
#pragma once

namespace hcy {

enum class HostSocketFamily { Local, Inet, Inet6 };
enum class HostSocketType { Stream, Datagram };
enum class HostSocketError { None, FamilyUnsupported, TypeUnsupported, ProtocolUnsupported, TooManyOpen, NoBuffers, AccessDenied, Other };

// Creates a socket (close-on-exec). Returns its descriptor, or -1 with *error set.
int OpenHostSocket(HostSocketFamily family, HostSocketType type, int protocol, HostSocketError* error);
void CloseHostSocket(int descriptor);

}  // namespace hcy
