/*
 * Converts between bytes and Base64 text, with two small helpers for binary and hexadecimal
 * digits. Base64DecodeToBuffer filters the text, then checks each group of four and stops at the
 * first error; Base64Decode skips both steps and reads unknown characters as 0. Both rest on
 * Base64CharValue, while the encoder and GetBase64Char go the other way through kAlphabet. The
 * functions share no changing state.
 */
#include "tasks/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool Base64CharValue(char c, uint8_t& value) {
  if (c >= 'A' && c <= 'Z') value = static_cast<uint8_t>(c - 'A');
  else if (c >= 'a' && c <= 'z') value = static_cast<uint8_t>(c - 'a' + 26);
  else if (c >= '0' && c <= '9') value = static_cast<uint8_t>(c - '0' + 52);
  else if (c == '+') value = 62;
  else if (c == '/') value = 63;
  else return false;
  return true;
}

std::string Base64Filter(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  uint8_t v;
  for (char c : text)
    if (c == '=' || Base64CharValue(c, v)) out += c;
  return out;
}

Base64DecodeResult Base64DecodeToBuffer(const std::string& text, std::string& buffer) {
  buffer.clear();
  Base64DecodeResult r;
  const std::string t = Base64Filter(text);
  if (t.empty()) return r;
  // Every exit after the empty check goes through here, so Length also counts the bytes written
  // before an error.
  auto done = [&](Base64Status s) {
    r.Status = s;
    r.Length = static_cast<int32_t>(buffer.size());
    return r;
  };
  if (t.size() % 4 != 0) return done(Base64Status::BadLength);
  buffer.reserve(t.size() / 4 * 3);
  for (size_t i = 0; i < t.size(); i += 4) {
    const bool last = i + 4 == t.size();
    uint8_t w1, w2, w3, w4;
    // The first two characters must carry data, so "=" here is a bad character.
    if (!Base64CharValue(t[i], w1) || !Base64CharValue(t[i + 1], w2))
      return done(Base64Status::BadCharacter);
    // "TWFu" has the values 19, 22, 5, 46: 19 shifted to 76 plus the top bits of 22 gives 77, "M";
    // the next two bytes come out as "a" and "n".
    buffer += static_cast<char>((w1 << 2) | (w2 >> 4));
    if (t[i + 2] == '=') {
      if (!last) return done(Base64Status::PadNotLast);
      if (t[i + 3] != '=') return done(Base64Status::BadPadding);
      continue;
    }
    if (!Base64CharValue(t[i + 2], w3)) return done(Base64Status::BadCharacter);
    buffer += static_cast<char>(((w2 & 0x0F) << 4) | (w3 >> 2));
    if (t[i + 3] == '=') {
      if (!last) return done(Base64Status::PadNotLast);
      continue;
    }
    if (!Base64CharValue(t[i + 3], w4)) return done(Base64Status::BadCharacter);
    buffer += static_cast<char>(((w3 & 0x03) << 6) | w4);
  }
  return done(Base64Status::Ok);
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts stop a signed char from spreading its sign bits over the other bytes.
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte gives two characters: 77 ("M") becomes 19 and 16, so "TQ==".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  auto value = [&](size_t k) -> uint32_t {
    return k < text.size() ? static_cast<uint32_t>(GetBase64Value(text[k])) : 0u;
  };
  auto emit = [&](size_t at, size_t count) {
    uint32_t v = (value(at) << 18) | (value(at + 1) << 12) | (value(at + 2) << 6) | value(at + 3);
    for (size_t b = 0; b < count; ++b) out += static_cast<char>((v >> (16 - 8 * b)) & 0xFF);
  };
  if (text.empty()) return out;
  size_t i = 0;
  // More than 4, so the final group stays out of the loop even when it is full, and its padding
  // can be examined.
  while (text.size() - i > 4) {
    emit(i, 3);
    i += 4;
  }
  // The last group, four characters or fewer.
  const std::string last = text.substr(i);
  const size_t pad = last.find('=');
  // Without "=", three bytes come out even for a short group, missing characters counting as 0;
  // "=" in first or second place yields nothing.
  if (pad == std::string::npos) emit(i, 3);
  else if (pad == 2) emit(i, 1);
  else if (pad == 3) emit(i, 2);
  return out;
}

std::string GetBase64Char(int value) {
  if (value < 0 || value > 63) return {};
  return std::string(1, kAlphabet[value]);
}

int GetBase64Value(char c) {
  uint8_t v;
  return Base64CharValue(c, v) ? v : 0;
}

int64_t BinToInt(const std::string& bits) {
  uint64_t v = 0;
  // "101" runs through 1, 2, 5; past 64 digits the leading ones are shifted out.
  for (char c : bits) v = (v << 1) | (c == '1' ? 1u : 0u);
  return static_cast<int64_t>(v);
}

std::string HexToBin(const std::string& hex) {
  std::string out;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else continue;
    // Highest bit first with leading zeros kept: "2F" gives "00101111".
    for (int b = 3; b >= 0; --b) out += (d >> b) & 1 ? '1' : '0';
  }
  return out;
}
