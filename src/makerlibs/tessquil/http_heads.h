#pragma once
// The heads of HTTP requests and replies as the first TCP segment of each carries them: the
// request line with Host and Referer, the status line with Content-Type, Location and the
// file name of Content-Disposition. Only what the segment holds is read (a head cut by the
// segment's end keeps the lines before the cut); bounded, no I/O.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessquil {

inline constexpr size_t MaxHeadBytes = 16 * 1024;  // of a segment, at most this much is read
inline constexpr size_t MaxHeadLines = 100;

struct HttpRequestHead {
  std::string Method;   // GET or HEAD
  std::string Host;     // Host header (or the host of an absolute target), port kept
  std::string Path;     // target from its "/"
  std::string Referer;
};

// A GET or HEAD request line ("METHOD target HTTP/1.x") at the start of the segment, then its
// header lines. The target is an origin form ("/...") or an absolute "http://" address.
// False for anything else (other methods, CONNECT, a body segment, bytes not allowed in a line).
bool ReadHttpRequestHead(std::string_view segment, HttpRequestHead& out);

struct HttpReplyHead {
  int Status = 0;
  bool Icy = false;         // the status line was "ICY nnn ..."
  std::string ContentType;  // as sent, parameters included
  std::string Location;
  std::string FileName;     // Content-Disposition's file name made a safe base name
};

// "HTTP/1.x nnn ..." or "ICY nnn ..." at the start of the segment, then its header lines.
bool ReadHttpReplyHead(std::string_view segment, HttpReplyHead& out);

// The file name of a Content-Disposition value: filename* (UTF-8 or ISO-8859-1, percent-
// encoded) before filename (quoted or not), made a safe base name; empty when none.
std::string DispositionFileName(std::string_view value);

// The last part after any "/" or "\", without control bytes and characters a file name may
// not hold; "." and ".." give "". At most maxBytes, cut before a UTF-8 sequence.
std::string SafeFileName(std::string_view name, size_t maxBytes = 255);

}  // namespace tessquil
