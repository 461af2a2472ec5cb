#pragma once
// What the RTMP library's targets give out must read back as whole FLV items.
#include <algorithm>
#include <cstdint>
#include <string>

#include "makerlibs/brenthaze/flv_tags.h"

// Traps unless bytes (with an FLV header in front when withHeader is false) are whole FLV
// items; the latest tag stamp, -1 without tags.
inline int64_t CheckWholeFlv(const std::string& bytes, bool withHeader) {
  brenthaze::FlvTagReader r;
  if (!withHeader) r.Feed(std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13));
  r.Feed(bytes);
  brenthaze::FlvItem item;
  int64_t latest = -1;
  for (brenthaze::FlvTagReader::Event e; (e = r.Next(item)) != brenthaze::FlvTagReader::Event::NeedMore;) {
    if (e == brenthaze::FlvTagReader::Event::Error) __builtin_trap();
    if (e == brenthaze::FlvTagReader::Event::Tag) latest = std::max<int64_t>(latest, item.Stamp);
  }
  if (r.Pending() != 0) __builtin_trap();
  return latest;
}
