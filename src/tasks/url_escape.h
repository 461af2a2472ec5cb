#pragma once
// Percent-escape decoding and encoding of addresses.
#include <cstdint>
#include <string>
#include <string_view>

// Doubly and singly escaped separators decoded (every new address is stored through it). The
// path and query of an "http://" or "ftp://" address keep their escapes, only "%20" becomes a
// blank there: an escape of "?", "/", "%", ... names another object once it is decoded. The login
// of any "scheme://" address keeps its escapes too (decoded as it is sent, UnescapeUrlLogin).
std::string NormalizeUrlEscapes(const std::string& url);

// The escapes that names made from an address decode, once and ignoring case: %20, %3F, %2F,
// %3A, %3B, %3D, %26, %A9 ("@") and %25. The caller makes the result safe as a name.
std::string UnescapeNameText(const std::string& text);

// An FTP path as the server names it: every "%XX" escape decoded once ("+" stays). An escape
// of a control byte stays as it stands, since no command may carry one.
std::string UnescapeFtpPath(const std::string& path);

// A user or password taken from an address as it is sent: decoded as UnescapeFtpPath does. A
// login typed into a task's or a site's fields is no part of an address and is never decoded.
std::string UnescapeUrlLogin(const std::string& login);
// A user or password written into an address so that UnescapeUrlLogin gives it back.
std::string EscapeUrlLogin(const std::string& login);

// The escapes of "-", ".", "_" and "~" decoded; every other escape stays as it stands.
std::string UnescapeUrlUnreserved(const std::string& text);

// Each character of text that is one of chars written as "%" and two upper-case hexadecimal
// digits; the others as they are.
std::string EscapeUrlChars(const std::string& text, std::string_view chars);

// Each blank and "~" of text as "%20" and "%7E": how an HTTP request line names an address, the
// task's own and a relocation's alike.
std::string EscapeRequestBlanks(const std::string& text);

// Each control byte of text (below 0x20, and 0x7F) written as "%" and two upper-case hexadecimal
// digits; every other byte, 0x80 and above too, as it stands. What a request line or header line
// carries of an address or a task's text, so no byte of it ends the line or adds another.
std::string EscapeControlBytes(std::string_view text);

// Escapes of reserved characters decoded, by a fixed list in a fixed order.
std::string UnescapeUrlReserved(const std::string& text);

// Every "%XX" escape decoded and "+" turned into a blank. An escape that is not "%" followed
// by two hexadecimal digits is kept as it stands.
std::string UnescapeUrl(const std::string& text);

// Hexadecimal digits (one trailing "H" allowed) to a value; 0 at the first non-digit.
int64_t HexToInt64(const std::string& text);

// With "gb2312": every byte of 0x80 and above becomes "%XX" in escaped and "%25XX" in doubly,
// a blank "%20" in both. With "iso-8859-1": escaped is the text, doubly is left alone. With any
// other code page neither is written.
void EncodeUrlPath(const std::string& text, const std::string& codePage, std::string& doubly,
                   std::string& escaped);

// Name other chapters know it by.
inline std::string EncodeUrlReserved(const std::string& text) { return UnescapeUrlReserved(text); }
