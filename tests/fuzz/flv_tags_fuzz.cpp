#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flv_check.h"
#include "makerlibs/brenthaze/flv_splice.h"
#include "makerlibs/brenthaze/flv_tags.h"

using brenthaze::FlvItem;
using brenthaze::FlvSplicer;
using brenthaze::FlvTagReader;
using brenthaze::FlvTailScanner;

// Byte 0: piece size; byte 1: bit 0 live, bits 1-7 the share of the stream an earlier recording
// holds (the file a resume continues); the rest: an FLV stream as the RTMP library hands it out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0];
  const bool live = (data[1] & 1) != 0;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t held = stream.size() * (data[1] >> 1) / 127;

  FlvTailScanner scanner(64);
  scanner.Feed(stream.substr(0, held));
  const brenthaze::FlvFileTail& tail = scanner.Tail();
  if (tail.KeepBytes > held || tail.Recent.size() > 64) __builtin_trap();

  FlvSplicer splicer(live, tail, tail.LastStamp);
  FlvTagReader reader;
  std::string out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(stream.substr(at, piece));
    FlvItem item;
    FlvTagReader::Event e;
    while ((e = reader.Next(item)) == FlvTagReader::Event::Header || e == FlvTagReader::Event::Tag) {
      if (item.Bytes.size() > 11 + 0xFFFFFF + 4 + 4096) __builtin_trap();
      splicer.Take(e, item, out);
    }
    if (reader.Consumed() > at + piece) __builtin_trap();
    if (e == FlvTagReader::Event::Error) break;
  }
  splicer.Finish(out);
  CheckWholeFlv(out, tail.Tags == 0);
  return 0;
}
