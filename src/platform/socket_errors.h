#pragma once
// Socket error numbers as Winsock gives them, and the one table that maps system errors onto them.
#include <cstdint>
#include <string>

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// SOCKS negotiation failures, reported by the socket's SOCKS events.
constexpr int socksProtocolError = 20000;
constexpr int socksVersionError = 20001;
constexpr int socksAuthMethodError = 20002;
constexpr int socksGeneralFailure = 20003;
constexpr int socksConnectionNotAllowed = 20004;
constexpr int socksNetworkUnreachable = 20005;
constexpr int socksHostUnreachable = 20006;
constexpr int socksConnectionRefused = 20007;
constexpr int socksTtlExpired = 20008;
constexpr int socksUnknownCommand = 20009;
constexpr int socksUnknownAddressType = 20010;
constexpr int socksRejectedOrFailed = 20011;
constexpr int socksNoIdentdConnection = 20012;
constexpr int socksIdentdUserMismatch = 20013;
constexpr int socksUnknownError = 20014;
constexpr int socksAuthenticationFailed = 20015;

// The Winsock number of a system errno. On an established connection a time-out means the
// connection was aborted (10053), as Winsock reports it on close.
int WinsockErrorFromErrno(int err, bool established = false);
// The Winsock number of a getaddrinfo() result (EAI_*); EAI_SYSTEM uses errno_value.
int WinsockErrorFromLookup(int gai_result, int errno_value = 0);
// A short description of a Winsock or SOCKS error number; "Unknown Error" for others.
std::string WSocketErrorDesc(int code);
