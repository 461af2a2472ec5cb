/*
 * Converts colours between their stored number, their settings text and the RGB value used for
 * drawing. One table serves all three directions: ColourToText and ColourToRgb search it by value,
 * TextToColour by name, and each falls back to plain arithmetic for a colour that is not listed.
 * Stored values have blue in the high position and RGB values have red there, so the two kinds
 * must not be mixed.
 */
#include "tasks/colour_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/ascii_text.h"

namespace {

struct NamedColour {
  const char* name;
  // The key for lookups by number. Values must stay distinct, as the first match wins and a second
  // name for the same value would never be written.
  uint32_t value;
  uint32_t rgb;  // 0x00RRGGBB for drawing
};

// Fixed colours first (value = 0x00BBGGRR), then the system colours with their usual look.
constexpr NamedColour kColours[] = {
    {"clBlack", 0x000000, 0x000000},      {"clMaroon", 0x000080, 0x800000},
    {"clGreen", 0x008000, 0x008000},      {"clOlive", 0x008080, 0x808000},
    {"clNavy", 0x800000, 0x000080},       {"clPurple", 0x800080, 0x800080},
    {"clTeal", 0x808000, 0x008080},       {"clGray", 0x808080, 0x808080},
    {"clSilver", 0xC0C0C0, 0xC0C0C0},     {"clRed", 0x0000FF, 0xFF0000},
    {"clLime", 0x00FF00, 0x00FF00},       {"clYellow", 0x00FFFF, 0xFFFF00},
    {"clBlue", 0xFF0000, 0x0000FF},       {"clFuchsia", 0xFF00FF, 0xFF00FF},
    {"clAqua", 0xFFFF00, 0x00FFFF},       {"clWhite", 0xFFFFFF, 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0, 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6, 0xA6CAF0},
    {"clCream", 0xF0FBFF, 0xFFFBF0},      {"clMedGray", 0xA4A0A0, 0xA0A0A4},
    {"clScrollBar", 0xFF000000, 0xC8C8C8},   {"clBackground", 0xFF000001, 0x000000},
    {"clActiveCaption", 0xFF000002, 0x99B4D1}, {"clInactiveCaption", 0xFF000003, 0xBFCDDB},
    {"clMenu", 0xFF000004, 0xF0F0F0},     {"clWindow", 0xFF000005, 0xFFFFFF},
    {"clWindowFrame", 0xFF000006, 0x646464}, {"clMenuText", 0xFF000007, 0x000000},
    {"clWindowText", 0xFF000008, 0x000000},  {"clCaptionText", 0xFF000009, 0x000000},
    {"clActiveBorder", 0xFF00000A, 0xB4B4B4}, {"clInactiveBorder", 0xFF00000B, 0xF4F7FC},
    {"clAppWorkSpace", 0xFF00000C, 0xABABAB}, {"clHighlight", 0xFF00000D, 0x3399FF},
    {"clHighlightText", 0xFF00000E, 0xFFFFFF}, {"clBtnFace", 0xFF00000F, 0xF0F0F0},
    {"clBtnShadow", 0xFF000010, 0xA0A0A0},   {"clGrayText", 0xFF000011, 0x6D6D6D},
    {"clBtnText", 0xFF000012, 0x000000},     {"clInactiveCaptionText", 0xFF000013, 0x000000},
    {"clBtnHighlight", 0xFF000014, 0xFFFFFF}, {"cl3DDkShadow", 0xFF000015, 0x696969},
    {"cl3DLight", 0xFF000016, 0xE3E3E3},     {"clInfoText", 0xFF000017, 0x000000},
    {"clInfoBk", 0xFF000018, 0xFFFFE1},      {"clNone", 0x1FFFFFFF, 0xFFFFFF},
    {"clDefault", 0x20000000, 0x000000},
};

}  // namespace

std::string ColourToText(uint32_t colour) {
  for (const NamedColour& c : kColours)
    if (c.value == colour) return c.name;
  char buf[16];
  // Eight digits with leading zeros, so 0x123456 becomes "$00123456", which TextToColour reads
  // back to the same number.
  std::snprintf(buf, sizeof buf, "$%08X", colour);
  return buf;
}

bool TextToColour(const std::string& text, uint32_t& colour) {
  const std::string t = sqtext::Trim(text);
  for (const NamedColour& c : kColours)
    if (sqtext::EqualNoCase(t, c.name)) {
      colour = c.value;
      return true;
    }
  std::string digits = t;
  int base = 10;
  if (sqtext::StartsWith(t, "$")) {
    digits = t.substr(1);
    base = 16;
  } else if (sqtext::StartsWithNoCase(t, "0x")) {
    digits = t.substr(2);
    base = 16;
  }
  // Ten characters are enough for 4294967295, and even ten hexadecimal digits fit a long long, so
  // strtoll can't overflow.
  if (digits.empty() || digits.size() > 10) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(digits.c_str(), &end, base);
  // strtoll accepts a leading sign by itself, hence the separate test that refuses "-1" and "+1".
  // On failure colour keeps its old value.
  if (end == nullptr || *end != '\0' || digits[0] == '-' || digits[0] == '+' || v > 0xFFFFFFFFLL)
    return false;
  colour = static_cast<uint32_t>(v);
  return true;
}

uint32_t ColourToRgb(uint32_t colour) {
  // The table must come first: the swap below would turn clBtnFace, 0xFF00000F, into 0x0F0000
  // instead of its listed 0xF0F0F0.
  for (const NamedColour& c : kColours)
    if (c.value == colour) return c.rgb;
  // Swaps the outer bytes and drops the high one: 0x123456 becomes 0x563412.
  return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// The result is in RGB order: clRed, stored as 0x0000FF, maps to 0xFF0000 and gives 0x00FFFF.
uint32_t InverseColour(uint32_t colour) { return ColourToRgb(colour) ^ 0xFFFFFF; }
