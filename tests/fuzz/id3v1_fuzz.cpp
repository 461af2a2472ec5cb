#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_file.h"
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

}  // namespace

// A song file's end read as a tag, then the tag written back: the texts fit their fields and
// no byte before the tag changes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("song.mp3");
  FuzzWriteFile(path, data, size);
  TId3v1Tag tag;
  const bool read = ReadId3v1File(path, tag);
  if (read != (size >= 128 && std::string(reinterpret_cast<const char*>(data + size - 128), 3) == "TAG"))
    std::abort();
  if (tag.Title.size() > 30 || tag.Artist.size() > 30 || tag.Album.size() > 30 || tag.Year.size() > 4 ||
      tag.Comment.size() > 30)
    std::abort();
  if (BuildId3v1Block(tag).size() != 128) std::abort();
  if (WriteId3v1File(path, tag) != Id3WriteResult::Written) std::abort();
  const size_t audio = read ? size - 128 : size;
  if (SizeOf(path) != static_cast<int64_t>(audio + 128)) std::abort();
  const std::string after = ReadAll(path);
  if (after.compare(0, audio, std::string(reinterpret_cast<const char*>(data), audio)) != 0) std::abort();
  TId3v1Tag again;
  if (!ReadId3v1File(path, again)) std::abort();
  return 0;
}
