#pragma once
// Base64 on the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" padding).
// Two codecs: a checking decoder into a buffer, and a lenient text codec.
#include <cstdint>
#include <string>

// Outcome of Base64DecodeToBuffer; the values are the decoder's historical codes.
enum class Base64Status : int32_t {
  Empty = 0,          // no alphabet character and no "=" in the text
  Ok = 1,             // decoded
  BadCharacter = 2,   // a character that must be from the alphabet is not
  BadLength = 3,      // filtered length not a multiple of 4
  PadNotLast = 4,     // "=" in a group that is not the last
  BadPadding = 5,     // "=" in third place not followed by "="
};

struct Base64DecodeResult {
  Base64Status Status = Base64Status::Empty;
  int32_t Length = 0;  // bytes written, also those written before an error
};

// True with the alphabet value (0-63) for an alphabet character; false otherwise, "=" included.
bool Base64CharValue(char c, uint8_t& value);
// The text with every character dropped that is neither in the alphabet nor "=".
std::string Base64Filter(const std::string& text);
// Decodes text (filtered first) into buffer, which is replaced by the decoded bytes.
Base64DecodeResult Base64DecodeToBuffer(const std::string& text, std::string& buffer);

// Bytes to padded Base64 text.
std::string Base64Encode(const std::string& bytes);
// Base64 text to bytes; never fails: characters outside the alphabet count as 0.
std::string Base64Decode(const std::string& text);
// The alphabet character of a value 0-63; empty for other values.
std::string GetBase64Char(int value);
// The alphabet value of a character; 0 outside the alphabet.
int GetBase64Value(char c);
// The value of a text of binary digits, most significant first ("1" is one, anything else zero).
int64_t BinToInt(const std::string& bits);
// Four binary digits per upper-case hexadecimal digit; other characters give nothing.
std::string HexToBin(const std::string& hex);
