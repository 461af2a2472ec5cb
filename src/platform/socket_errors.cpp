/*
 * Translates errno values and getaddrinfo results into Winsock numbers, and those numbers into
 * text, all from one table. Each function scans from the top and takes the first row that fits, so
 * the order of rows matters where a value recurs. Success and a few special cases are settled
 * before the scan. A value without a row gets a fallback: WSASYSCALLFAILURE for an errno,
 * WSANO_RECOVERY for a lookup result and "Unknown Error" for a text.
 */
#include "platform/socket_errors.h"

#include <netdb.h>

#include <cerrno>

namespace {

// A row has room for one errno and one lookup result, so a further source for the same Winsock
// number needs a row of its own: EACCES and EPERM take two rows, both giving 10013.
struct ErrorRow {
  int wsa;
  // Zero can mark an empty slot because errno values for failures are positive.
  int sys_errno;  // 0: no errno maps here
  // Zero is free as a marker here too, since getaddrinfo returns it for success.
  int gai;        // 0: no lookup result maps here
  // Null in rows that only add a mapping; otherwise a string literal, which nobody has to free.
  const char* text;
};

// The one table: Winsock number, the system errno and lookup result that map onto it, and its text.
// The first row of a Winsock number gives its text; later rows only add errno values.
constexpr ErrorRow kErrors[] = {
    {WSAEINTR, EINTR, 0, "Interrupted function call"},
    {WSAEBADF, EBADF, 0, "Bad file descriptor"},
    {WSAEACCES, EACCES, 0, "Permission denied"},
    {WSAEACCES, EPERM, 0, nullptr},
    {WSAEFAULT, EFAULT, 0, "Bad address"},
    {WSAEINVAL, EINVAL, 0, "Invalid argument"},
    {WSAEMFILE, EMFILE, 0, "Too many open files"},
    {WSAEMFILE, ENFILE, 0, nullptr},
    {WSAEWOULDBLOCK, EWOULDBLOCK, 0, "Operation would block"},
#if EAGAIN != EWOULDBLOCK
    {WSAEWOULDBLOCK, EAGAIN, 0, nullptr},
#endif
    {WSAEINPROGRESS, EINPROGRESS, 0, "Operation now in progress"},
    {WSAEALREADY, EALREADY, 0, "Operation already in progress"},
    {WSAENOTSOCK, ENOTSOCK, 0, "Socket operation on non-socket"},
    {WSAEDESTADDRREQ, EDESTADDRREQ, 0, "Destination address required"},
    {WSAEMSGSIZE, EMSGSIZE, 0, "Message too long"},
    {WSAEPROTOTYPE, EPROTOTYPE, 0, "Protocol wrong type for socket"},
    {WSAENOPROTOOPT, ENOPROTOOPT, 0, "Bad protocol option"},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT, 0, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, ESOCKTNOSUPPORT, 0, "Socket type not supported"},
    {WSAEOPNOTSUPP, EOPNOTSUPP, 0, "Operation not supported"},
    {WSAEPFNOSUPPORT, EPFNOSUPPORT, 0, "Protocol family not supported"},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT, EAI_FAMILY, "Address family not supported by protocol family"},
    {WSAEADDRINUSE, EADDRINUSE, 0, "Address already in use"},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, 0, "Cannot assign requested address"},
    {WSAENETDOWN, ENETDOWN, 0, "Network is down"},
    {WSAENETUNREACH, ENETUNREACH, 0, "Network is unreachable"},
    {WSAENETRESET, ENETRESET, 0, "Network dropped connection on reset"},
    {WSAECONNABORTED, ECONNABORTED, 0, "Software caused connection abort"},
    {WSAECONNABORTED, EPIPE, 0, nullptr},
    {WSAECONNRESET, ECONNRESET, 0, "Connection reset by peer"},
    {WSAENOBUFS, ENOBUFS, EAI_MEMORY, "No buffer space available"},
    {WSAENOBUFS, ENOMEM, 0, nullptr},
    {WSAEISCONN, EISCONN, 0, "Socket is already connected"},
    {WSAENOTCONN, ENOTCONN, 0, "Socket is not connected"},
    {WSAESHUTDOWN, ESHUTDOWN, 0, "Cannot send after socket shutdown"},
    {WSAETIMEDOUT, ETIMEDOUT, 0, "Connection timed out"},
    {WSAECONNREFUSED, ECONNREFUSED, 0, "Connection refused"},
    {WSAEHOSTDOWN, EHOSTDOWN, 0, "Host is down"},
    {WSAEHOSTUNREACH, EHOSTUNREACH, 0, "No route to host"},
    {WSASYSCALLFAILURE, 0, 0, "System call failure"},
    {WSAHOST_NOT_FOUND, 0, EAI_NONAME, "Host not found"},
    {WSATRY_AGAIN, 0, EAI_AGAIN, "Non-authoritative host not found"},
    {WSANO_RECOVERY, 0, EAI_FAIL, "Non-recoverable error"},
    {WSANO_RECOVERY, 0, EAI_BADFLAGS, nullptr},
    {WSANO_RECOVERY, 0, EAI_SERVICE, nullptr},
    {WSANO_RECOVERY, 0, EAI_SOCKTYPE, nullptr},
#ifdef EAI_NODATA
    {WSANO_DATA, 0, EAI_NODATA, "Valid name, no data record of requested type"},
#else
    {WSANO_DATA, 0, 0, "Valid name, no data record of requested type"},
#endif
#ifdef EAI_ADDRFAMILY
    {WSANO_DATA, 0, EAI_ADDRFAMILY, nullptr},
#endif
    {socksProtocolError, 0, 0, "SOCKS protocol error"},
    {socksVersionError, 0, 0, "SOCKS version error"},
    {socksAuthMethodError, 0, 0, "SOCKS authentication method not accepted"},
    {socksGeneralFailure, 0, 0, "SOCKS general server failure"},
    {socksConnectionNotAllowed, 0, 0, "SOCKS connection not allowed by ruleset"},
    {socksNetworkUnreachable, 0, 0, "SOCKS network unreachable"},
    {socksHostUnreachable, 0, 0, "SOCKS host unreachable"},
    {socksConnectionRefused, 0, 0, "SOCKS connection refused"},
    {socksTtlExpired, 0, 0, "SOCKS TTL expired"},
    {socksUnknownCommand, 0, 0, "SOCKS command not supported"},
    {socksUnknownAddressType, 0, 0, "SOCKS address type not supported"},
    {socksRejectedOrFailed, 0, 0, "SOCKS request rejected or failed"},
    {socksNoIdentdConnection, 0, 0, "SOCKS request rejected: no identd on the client"},
    {socksIdentdUserMismatch, 0, 0, "SOCKS request rejected: identd user mismatch"},
    {socksUnknownError, 0, 0, "SOCKS unknown error"},
    {socksAuthenticationFailed, 0, 0, "SOCKS authentication failed"},
};

}  // namespace

int WinsockErrorFromErrno(int err, bool established) {
  if (err == 0) return 0;
  // Must come before the scan, where the ETIMEDOUT row would answer 10060 instead of 10053.
  if (established && err == ETIMEDOUT) return WSAECONNABORTED;
  // EPIPE, for example, finds its own row and gives 10053, the same number as ECONNABORTED. Rows
  // with an empty errno slot are passed over.
  for (const auto& row : kErrors)
    if (row.sys_errno != 0 && row.sys_errno == err) return row.wsa;
  return WSASYSCALLFAILURE;
}

int WinsockErrorFromLookup(int gai_result, int errno_value) {
  if (gai_result == 0) return 0;
  // EAI_SYSTEM means the cause is in errno, so the caller has to save errno right after
  // getaddrinfo and pass it in. It is mapped as for a connection not yet established: ETIMEDOUT
  // gives 10060. With errno_value left at 0 there is no cause to map.
  if (gai_result == EAI_SYSTEM) return errno_value != 0 ? WinsockErrorFromErrno(errno_value) : WSANO_RECOVERY;
  // Some rows serve both conversions: EAI_MEMORY gives 10055 here, as ENOBUFS does for an errno.
  for (const auto& row : kErrors)
    if (row.gai != 0 && row.gai == gai_result) return row.wsa;
  return WSANO_RECOVERY;
}

std::string WSocketErrorDesc(int code) {
  // For 10024 the EMFILE row supplies the text. The null test passes over rows without one, from
  // which a std::string must not be built.
  for (const auto& row : kErrors)
    if (row.wsa == code && row.text != nullptr) return row.text;
  // Zero has no row either, so asking for the text of a success also ends here.
  return "Unknown Error";
}
