#pragma once
// ID3v1.1 tags of recorded songs: 128 bytes at the very end of the file.
//
//   0 "TAG" | 3 title 30 | 33 artist 30 | 63 album 30 | 93 year 4 | 97 comment 28 |
//   125 zero byte | 126 track | 127 genre
//
// The file's texts are Latin-1. The texts of TId3v1Tag are UTF-8: written, each is converted
// (sqtext::Utf8ToLatin1: a character outside Latin-1 becomes "?", a byte that starts no UTF-8
// character is read as Windows-1252), cut at its field length and padded with zero bytes;
// read, each is converted back to UTF-8. A file that ends in a tag gets it replaced; any other
// file gets the tag appended, so no audio byte is ever overwritten.
#include <cstdint>
#include <string>

struct TId3v1Tag {
  std::string Title;
  std::string Artist;
  std::string Album;
  std::string Year;
  std::string Comment;
  int32_t Track = 0;
  int32_t Genre = 0;
};

// WriteId3v1 results.
namespace Id3WriteResult {
inline constexpr int32_t Written = 0;
inline constexpr int32_t FileNotFound = 1;
inline constexpr int32_t WriteError = 2;  // the file could not be opened, read or written whole
}  // namespace Id3WriteResult

// The comment the stream recorder writes into every tag.
extern const char* const Id3RecorderComment;

// A number as its tag byte: 0-255 as they are, any other value the byte of its first two
// hexadecimal digits (300 = 0x12C gives 0x12; -1 = 0xFFFFFFFF gives 0xFF).
uint8_t Id3NumberByte(int32_t value);

// The 128 bytes of a tag.
std::string BuildId3v1Block(const TId3v1Tag& tag);

// Writes the tag into the file at path (see above). Id3WriteResult.
int32_t WriteId3v1File(const std::string& path, const TId3v1Tag& tag);
// Reads the tag at the end of the file: texts trimmed of blanks and control bytes at both ends,
// in UTF-8.
// False (and an empty tag) when the file is missing, shorter than a tag or has no "TAG".
bool ReadId3v1File(const std::string& path, TId3v1Tag& tag);

// The song's file of a task: LocalPath for song 0, else SongFolder + SongFileName of that
// 1-based song. Empty when the task or song does not exist. Takes DownTaskLock.
std::string Id3SongFilePath(int32_t taskNo, int32_t songNo);

// The same on a task's song (song 0 = the task's own file). A task or song that does not exist
// counts as a missing file, and so does a file another task's record names
// (FindOtherTaskWithFile): a tag is never written into another task's file.
int32_t WriteId3v1(int32_t taskNo, int32_t songNo, const std::string& title, const std::string& artist,
                   const std::string& album, const std::string& year, const std::string& comment,
                   int32_t genre, int32_t track);
TId3v1Tag ReadId3v1(int32_t taskNo, int32_t songNo);
