#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/download_completion.h"
#include "engine/icy_recorder.h"
#include "name_check.h"
#include "platform/utf8_text.h"
#include "stations/id3v1.h"

// The first two bytes give the metadata interval and the chunk size; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t metaInt = 1 + data[0];
  const size_t chunk = 1 + data[1];
  const char* p = reinterpret_cast<const char*>(data + 2);
  size_t left = size - 2;
  TIcyMetaParser parser(metaInt);
  size_t audio = 0;
  auto onAudio = [&](const char*, size_t n) {
    audio += n;
    return true;
  };
  auto onMeta = [&](const std::string& block) {
    if (block.empty() || block.size() > 4080 || block.size() % 16 != 0) std::abort();
    // The title is read as UTF-8 where it enters, without control characters: the song list
    // shows it as it stands; its file name is UTF-8 too.
    const std::string title = IcyStreamTitle(block);
    if (!sqtext::IsValidUtf8(title) || HasControlChar(title)) std::abort();
    const std::string name = MakeSafeSongFileName(title, IcyExtension(title));
    if (!IsKeepableName(name) || name.find("..") != std::string::npos) std::abort();
    const std::string plain = MakeSafeSongName(title);
    if (!IsKeepableName(plain.empty() || plain[0] != '.' ? plain : plain.substr(1))) std::abort();
    const std::string titled = IcyTitleFileName(title, "x.mp3", IcyExtension(title));
    if (!IsKeepableName(titled)) std::abort();
    std::string artist, song;
    SplitSongTitle(title, artist, song);
    TId3v1Tag tag;
    tag.Title = song;
    tag.Artist = artist;
    const std::string block128 = BuildId3v1Block(tag);
    if (block128.size() != 128) std::abort();
    // The tag's title and artist: Latin-1 text, then zero bytes; no control byte.
    for (size_t i = 3; i < 63; ++i) {
      const auto b = static_cast<unsigned char>(block128[i]);
      if (b != 0 && (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F))) std::abort();
    }
    return true;
  };
  while (left > 0) {
    const size_t n = left < chunk ? left : chunk;
    parser.Feed(p, n, onAudio, onMeta);
    if (parser.HeldBytes() > 4081) std::abort();
    p += n;
    left -= n;
  }
  return 0;
}
