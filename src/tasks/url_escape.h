#pragma once
// Percent-escape decoding and encoding of addresses.
#include <cstdint>
#include <string>

// Doubly and singly escaped separators decoded (every new address is stored through it).
std::string NormalizeUrlEscapes(const std::string& url);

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
