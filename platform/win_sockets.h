// The Windows Sockets calls the infrared probe makes.
#pragma once

#include "win_types.h"

extern "C" {

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_IRDA 26
#define AF_INET6 23
#define SOCK_STREAM 1
#define SOCK_DGRAM 2

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAENOTSOCK 10038
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEAFNOSUPPORT 10047
#define WSAENOBUFS 10055
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

// Starts the socket library for this process (counted); 0 or a WSA error code.
int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data);
int WINAPI WSACleanup(void);
int WINAPI WSAGetLastError(void);
// AF_IRDA sockets exist only when the machine has infrared support (a test switch here).
// The link name differs from the C library's socket(), so the process's own socket calls
// are never taken over by this one.
#if !defined(HCY_PLATFORM_SOCKETS_IMPL)
SOCKET WINAPI socket(int family, int type, int protocol) __asm__("HcyWsaSocket");
#endif
int WINAPI closesocket(SOCKET s);

}  // extern "C"
