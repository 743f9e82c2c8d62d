// Windows Sockets as far as the infrared probe needs them: a per-process startup count,
// socket creation for AF_INET, AF_INET6 and AF_IRDA, and closesocket. An infrared stream
// socket exists only when the machine is said to have infrared support (test switch or
// HALCYRA_INFRARED=1); a local stream socket stands in for it. The socket error slot is the
// thread's last error, as on Windows.
#define HCY_PLATFORM_SOCKETS_IMPL
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>

#include "platform/platform_test.h"
#include "platform/posix/sockets/host_socket.h"

namespace {

constexpr WORD kHighestVersion = 0x0202;  // 2.2, as MAKEWORD(2, 2)

struct SocketLibrary {
  std::mutex lock;
  unsigned startups = 0;
  std::set<SOCKET> open;  // sockets of this process not yet closed
};

SocketLibrary& Library() {
  static SocketLibrary* library = new SocketLibrary();
  return *library;
}

// -1 until first asked: then taken from the environment unless a test has set it.
std::atomic<int> g_infrared{-1};

bool InfraredAvailable() {
  int state = g_infrared.load();
  if (state < 0) {
    const char* setting = getenv("HALCYRA_INFRARED");
    int fromEnvironment = setting && strcmp(setting, "1") == 0 ? 1 : 0;
    g_infrared.compare_exchange_strong(state, fromEnvironment);
    state = g_infrared.load();
  }
  return state == 1;
}

int SocketErrorOf(hcy::HostSocketError error) {
  switch (error) {
    case hcy::HostSocketError::FamilyUnsupported: return WSAEAFNOSUPPORT;
    case hcy::HostSocketError::TypeUnsupported: return WSAESOCKTNOSUPPORT;
    case hcy::HostSocketError::ProtocolUnsupported: return WSAEPROTONOSUPPORT;
    case hcy::HostSocketError::TooManyOpen: return WSAEMFILE;
    case hcy::HostSocketError::NoBuffers: return WSAENOBUFS;
    case hcy::HostSocketError::AccessDenied: return WSAEACCES;
    default: return WSAEINVAL;
  }
}

SOCKET Fail(int error) {
  SetLastError(static_cast<DWORD>(error));
  return INVALID_SOCKET;
}

// Version words hold the major version in the low byte and the minor in the high byte.
int CompareVersions(WORD left, WORD right) {
  int leftValue = (left & 0xFF) * 256 + (left >> 8);
  int rightValue = (right & 0xFF) * 256 + (right >> 8);
  return leftValue - rightValue;
}

}  // namespace

extern "C" int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data) {
  if ((versionRequested & 0xFF) == 0) return WSAVERNOTSUPPORTED;  // below 1.0
  if (!data) return WSAEFAULT;
  memset(data, 0, sizeof *data);
  data->wVersion = CompareVersions(versionRequested, kHighestVersion) < 0 ? versionRequested : kHighestVersion;
  data->wHighVersion = kHighestVersion;
  if ((data->wVersion & 0xFF) < 2) {  // only version 1 callers read these limits
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
  }
  strcpy(data->szDescription, "Halcyra Sockets 2.2");
  strcpy(data->szSystemStatus, "Running");
  SocketLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.lock);
  ++library.startups;
  return 0;
}

// The last cleanup closes every socket the process still has open.
extern "C" int WINAPI WSACleanup(void) {
  SocketLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.lock);
  if (library.startups == 0) {
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  if (--library.startups == 0) {
    for (SOCKET s : library.open) hcy::CloseHostSocket(static_cast<int>(s));
    library.open.clear();
  }
  return 0;
}

extern "C" int WINAPI WSAGetLastError(void) { return static_cast<int>(GetLastError()); }

extern "C" SOCKET HcyWsaSocket(int family, int type, int protocol) {
  SocketLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.lock);
  if (library.startups == 0) return Fail(WSANOTINITIALISED);

  hcy::HostSocketFamily hostFamily;
  switch (family) {
    case AF_INET: hostFamily = hcy::HostSocketFamily::Inet; break;
    case AF_INET6: hostFamily = hcy::HostSocketFamily::Inet6; break;
    case AF_IRDA:
      if (!InfraredAvailable()) return Fail(WSAEAFNOSUPPORT);
      if (type != SOCK_STREAM) return Fail(WSAESOCKTNOSUPPORT);
      if (protocol != 0) return Fail(WSAEPROTONOSUPPORT);
      hostFamily = hcy::HostSocketFamily::Local;
      break;
    default: return Fail(WSAEAFNOSUPPORT);
  }
  hcy::HostSocketType hostType;
  switch (type) {
    case SOCK_STREAM: hostType = hcy::HostSocketType::Stream; break;
    case SOCK_DGRAM: hostType = hcy::HostSocketType::Datagram; break;
    default: return Fail(WSAESOCKTNOSUPPORT);
  }
  hcy::HostSocketError error;
  int descriptor = hcy::OpenHostSocket(hostFamily, hostType, protocol, &error);
  if (descriptor < 0) return Fail(SocketErrorOf(error));
  SOCKET s = static_cast<SOCKET>(descriptor);
  library.open.insert(s);
  return s;
}

extern "C" int WINAPI closesocket(SOCKET s) {
  SocketLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.lock);
  if (library.startups == 0) {
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  if (library.open.erase(s) == 0) {
    SetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  hcy::CloseHostSocket(static_cast<int>(s));
  return 0;
}

extern "C" void PlatformTestSetInfrared(BOOL available) { g_infrared = available ? 1 : 0; }
