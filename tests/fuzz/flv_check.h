#pragma once
// What the RTMP library's targets give out must read back as whole FLV items.
#include <algorithm>
#include <cstdint>
#include <string>

#include "makerlibs/brenthaze/flv_tags.h"

// What CheckWholeFlv read: the latest tag stamp (-1 without tags), the tags, and whether a
// header came.
struct WholeFlv {
  int64_t Latest = -1;
  uint64_t Tags = 0;
  bool Header = false;
};

// Traps unless bytes (with an FLV header in front when withHeader is false) are whole FLV items.
inline WholeFlv CheckWholeFlv(const std::string& bytes, bool withHeader) {
  brenthaze::FlvTagReader r;
  if (!withHeader) r.Feed(std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13));
  r.Feed(bytes);
  brenthaze::FlvItem item;
  WholeFlv read;
  for (brenthaze::FlvTagReader::Event e; (e = r.Next(item)) != brenthaze::FlvTagReader::Event::NeedMore;) {
    if (e == brenthaze::FlvTagReader::Event::Error) __builtin_trap();
    if (e == brenthaze::FlvTagReader::Event::Header) read.Header = true;
    if (e == brenthaze::FlvTagReader::Event::Tag) {
      read.Latest = std::max<int64_t>(read.Latest, item.Stamp);
      ++read.Tags;
    }
  }
  if (r.Pending() != 0) __builtin_trap();
  return read;
}
