/*
 * Builds, writes and reads the tag at the tail of an audio file, addressed by path or by task and
 * song number. The task versions turn their numbers into a path with Id3SongFilePath and pass it
 * to the path versions, so file access starts after the task look-up has ended. Reads and writes
 * use explicit offsets counted from the file size, so the descriptor's own position plays no part.
 */
#include "stations/id3v1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ascii_text.h"
#include "platform/utf8_text.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"

const char* const Id3RecorderComment = "Recorded with Sonorquill";

namespace {

constexpr size_t kTagSize = 128;

// The text in Latin-1, cut at the field's length: one byte a character, so no character is split.
void PutText(std::string& block, size_t offset, size_t field_len, const std::string& text) {
  const std::string cut = sqtext::Utf8ToLatin1(text).substr(0, field_len);
  // Replaces as many bytes as it inserts, so the block keeps its 128 bytes and a short text leaves
  // the zeros behind it.
  block.replace(offset, cut.size(), cut);
}

// Owns one descriptor and closes it on every way out of a function. Copying is disabled because
// two owners would close the same number twice.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  // Close that reports a failure of the last write-back.
  bool Close() {
    const int fd = fd_;
    // Cleared before the close so the destructor does not close the number again; another thread
    // may have been given it by then.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// pwrite may take fewer bytes than asked, so the loop moves on by what was written. An interrupted
// call is repeated; a call that writes nothing ends in failure instead of looping forever.
bool PWriteAll(int fd, const char* p, size_t n, off_t pos) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, pos);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    pos += w;
  }
  return true;
}

bool PReadAll(int fd, char* p, size_t n, off_t pos) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, pos);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero means the end of the file: fewer than n bytes were there.
    if (r == 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    pos += r;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

uint8_t Id3NumberByte(int32_t value) {
  if (value >= 0 && value <= 255) return static_cast<uint8_t>(value);
  // Values that get here are negative or above 255, so they have at least three hexadecimal digits
  // and hex[1] is a digit too. For example 256 prints as "100", the first two digits are "10", and
  // the result is 16.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<uint32_t>(value));
  const char two[3] = {hex[0], hex[1], 0};
  return static_cast<uint8_t>(std::strtoul(two, nullptr, 16));
}

std::string BuildId3v1Block(const TId3v1Tag& tag) {
  std::string block(kTagSize, '\0');
  block.replace(0, 3, "TAG");
  PutText(block, 3, 30, tag.Title);
  PutText(block, 33, 30, tag.Artist);
  PutText(block, 63, 30, tag.Album);
  PutText(block, 93, 4, tag.Year);
  // Fills bytes 97 to 124 and stops short of 125, whose zero tells a reader that byte 126 is a
  // track number and not comment text.
  PutText(block, 97, 28, tag.Comment);
  block[125] = '\0';  // ID3v1.1: a zero byte, then the track number
  block[126] = static_cast<char>(Id3NumberByte(tag.Track));
  block[127] = static_cast<char>(Id3NumberByte(tag.Genre));
  return block;
}

int32_t WriteId3v1File(const std::string& path, const TId3v1Tag& tag) {
  // Tested apart from open so that a missing file and one that cannot be opened give different
  // results. The open below has no O_CREAT, so no file is created.
  if (!PathExists(path)) return Id3WriteResult::FileNotFound;
  FileHandle fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return Id3WriteResult::WriteError;
  struct stat st{};
  // The tag's place is worked out from st_size, which gives a usable length for a regular file but
  // not for a pipe or device.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Id3WriteResult::WriteError;
  const off_t size = st.st_size;

  // A 5000-byte file with "TAG" at 4872 is overwritten from there and stays 5000 bytes long;
  // without it the tag starts at 5000 and the file grows to 5128.
  off_t at = size;  // append unless the file already ends in a tag
  if (size >= static_cast<off_t>(kTagSize)) {
    char head[3];
    if (!PReadAll(fd.get(), head, 3, size - static_cast<off_t>(kTagSize))) return Id3WriteResult::WriteError;
    if (head[0] == 'T' && head[1] == 'A' && head[2] == 'G') at = size - static_cast<off_t>(kTagSize);
  }
  const std::string block = BuildId3v1Block(tag);
  if (!PWriteAll(fd.get(), block.data(), block.size(), at)) {
    // An append that stopped part-way leaves no half tag behind.
    if (at == size) (void)!::ftruncate(fd.get(), size);
    return Id3WriteResult::WriteError;
  }
  // Closed by hand because the destructor drops the result of close, and a late write error would
  // then count as Written.
  if (!fd.Close()) return Id3WriteResult::WriteError;
  return Id3WriteResult::Written;
}

bool ReadId3v1File(const std::string& path, TId3v1Tag& tag) {
  tag = TId3v1Tag{};
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < static_cast<off_t>(kTagSize)) return false;
  char b[kTagSize];
  if (!PReadAll(fd.get(), b, kTagSize, st.st_size - static_cast<off_t>(kTagSize))) return false;
  if (!(b[0] == 'T' && b[1] == 'A' && b[2] == 'G')) return false;
  // The fields have no terminator, so each is taken by offset and length. Trim removes the zero
  // padding before the conversion.
  auto field = [&](size_t off, size_t len) {
    return sqtext::Latin1ToUtf8(sqtext::Trim(std::string_view(b + off, len)));
  };
  tag.Title = field(3, 30);
  tag.Artist = field(33, 30);
  tag.Album = field(63, 30);
  tag.Year = field(93, 4);
  tag.Comment = field(97, 28);
  // Plain char may be signed: without the cast a byte of 255 would come out as -1.
  tag.Track = static_cast<unsigned char>(b[126]);
  tag.Genre = static_cast<unsigned char>(b[127]);
  return true;
}

std::string Id3SongFilePath(int32_t taskNo, int32_t songNo) {
  return WithTask(taskNo, [&](const DownTaskInfo* t) -> std::string {
           if (songNo == 0) return t->LocalPath;
           // The song count and the vector are separate fields, so the number has to fit both
           // before it is used as an index.
           if (songNo < 1 || songNo > t->Icy().Mp3SongQuan || songNo > static_cast<int32_t>(t->Icy().Mp3Songs.size()))
             return {};
           const TMP3StreamingLocalInfo& s = t->Icy().Mp3Songs[static_cast<size_t>(songNo - 1)];
           return s.SongFolder + s.SongFileName;
         })
      .value_or(std::string());
}

int32_t WriteId3v1(int32_t taskNo, int32_t songNo, const std::string& title, const std::string& artist,
                   const std::string& album, const std::string& year, const std::string& comment,
                   int32_t genre, int32_t track) {
  const std::string path = Id3SongFilePath(taskNo, songNo);
  // A file another task's record names is not this song's, whatever the row still says.
  if (path.empty() || FindOtherTaskWithFile(taskNo, path) != 0) return Id3WriteResult::FileNotFound;
  TId3v1Tag tag;
  tag.Title = title;
  tag.Artist = artist;
  tag.Album = album;
  tag.Year = year;
  tag.Comment = comment;
  tag.Genre = genre;
  tag.Track = track;
  return WriteId3v1File(path, tag);
}

TId3v1Tag ReadId3v1(int32_t taskNo, int32_t songNo) {
  TId3v1Tag tag;
  const std::string path = Id3SongFilePath(taskNo, songNo);
  // A missing song, file or tag leaves the default tag, so the caller cannot tell these cases from
  // a blank tag.
  if (!path.empty()) ReadId3v1File(path, tag);
  return tag;
}
