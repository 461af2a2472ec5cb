#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "fuzz_file.h"
#include "platform/utf8_text.h"
#include "stations/id3v1.h"

namespace {

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string ReadAll(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// The characters of a well-formed UTF-8 text.
size_t Utf8Chars(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += sqtext::Utf8CharLen(s, i)) ++n;
  return n;
}

bool SameTexts(const TId3v1Tag& a, const TId3v1Tag& b) {
  return a.Title == b.Title && a.Artist == b.Artist && a.Album == b.Album && a.Year == b.Year &&
         a.Comment == b.Comment && a.Track == b.Track && a.Genre == b.Genre;
}

}  // namespace

// A song file's end read as a tag, then the tag written back: the texts are UTF-8 and fit their
// fields once in Latin-1, no byte before the tag changes and the tag reads back the same. The
// input as a text reads as UTF-8 and converts to Latin-1 one byte a character.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("song.mp3");
  FuzzWriteFile(path, data, size);
  TId3v1Tag tag;
  const bool read = ReadId3v1File(path, tag);
  if (read != (size >= 128 && std::string(reinterpret_cast<const char*>(data + size - 128), 3) == "TAG"))
    std::abort();
  const std::pair<const std::string*, size_t> fields[] = {
      {&tag.Title, 30}, {&tag.Artist, 30}, {&tag.Album, 30}, {&tag.Year, 4}, {&tag.Comment, 28}};
  for (const auto& [text, room] : fields)
    if (!sqtext::IsValidUtf8(*text) || sqtext::Utf8ToLatin1(*text).size() > room) std::abort();
  if (BuildId3v1Block(tag).size() != 128) std::abort();
  if (WriteId3v1File(path, tag) != Id3WriteResult::Written) std::abort();
  const size_t audio = read ? size - 128 : size;
  if (SizeOf(path) != static_cast<int64_t>(audio + 128)) std::abort();
  const std::string after = ReadAll(path);
  if (after.compare(0, audio, std::string(reinterpret_cast<const char*>(data), audio)) != 0) std::abort();
  TId3v1Tag again;
  if (!ReadId3v1File(path, again)) std::abort();
  if (!SameTexts(again, tag)) std::abort();

  // Read as UTF-8 one character at a time: valid, UTF-8 left as it is, and one Latin-1 byte a
  // character.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string asRead = sqtext::UndeclaredToUtf8(text);
  if (!sqtext::IsValidUtf8(asRead) || (sqtext::IsValidUtf8(text) && asRead != text)) std::abort();
  const std::string latin = sqtext::Utf8ToLatin1(text);
  if (latin.size() != Utf8Chars(asRead) || sqtext::Utf8ToLatin1(asRead) != latin) std::abort();
  const std::string back = sqtext::Latin1ToUtf8(latin);
  if (!sqtext::IsValidUtf8(back) || sqtext::Utf8ToLatin1(back) != latin) std::abort();
  return 0;
}
