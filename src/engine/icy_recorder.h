#pragma once
// The stream half of the HTTP body handler: an endless stream (a task that cannot resume and
// whose server announced no size) is written to LocalPath + ".kaplo"; an ICY stream with
// in-band metadata has its metadata blocks taken out of the audio, follows the StreamTitle and,
// with SplitTagSongs, is split into one file per song, named after the title and tagged with
// ID3v1 when the next title closes it (the last song when the recording ends, by the
// completion). The songs are DownTaskInfo.Mp3Songs.
//
// ICY layout (icy-metaint N > 0): N audio bytes, a length byte L, L x 16 bytes of metadata
// ("StreamTitle='...';StreamUrl='...';" padded with zero bytes), N audio bytes, and so on.
//
// The parser is a state machine over the bytes as they come: audio is passed on as it
// arrives, and only a metadata block (at most 255 x 16 = 4080 bytes) is ever held back across
// chunks. Any icy-metaint, however large, needs no buffer of its size.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct DownTaskInfo;

// ---- Pure helpers ----

// The title of a metadata block: the text from two characters after the first "=" up to the
// closing "';" (or, without one, up to two characters before the first ";" after it), read as
// UTF-8 (other bytes as Windows-1252) and without control characters (C0, DEL, C1). Empty when
// the block has no such value.
std::string IcyStreamTitle(const std::string& block);

// A song's file name from its title and extension: / \ : * ? " < > | become "-", control
// characters (C0, DEL, C1) are dropped, a run of dots becomes one dot, and the title part is cut
// to at most 200 bytes (never inside a UTF-8 character), the whole name to
// sqtext::kMaxNameBytes, so the name always fits the file system; the title's leading dots are
// dropped (the file is never hidden). Empty when the title leaves no name (blank, only control
// characters, only dots): the song then keeps the name it has.
std::string MakeSafeSongFileName(const std::string& title, const std::string& extension);

// A file name that is already a name (no title/extension split): the same character rules, cut
// as sqtext::FitFileName cuts (its extension kept).
std::string MakeSafeSongName(const std::string& name);

// The name of the first song's file when the next title closes it. That file was opened under
// the name taken from the address: it takes the song's title with the extension, or, when the
// title leaves no name, keeps the name it has with the extension added unless it already ends
// with it (case-blind), so a song file never lacks the stream's extension.
std::string FirstSongFileName(const std::string& title, const std::string& openedName,
                              const std::string& extension);

// Artist and title of a stream title split at its first "-", both trimmed; without a "-" the
// artist is empty and the whole (trimmed) text is the title.
void SplitSongTitle(const std::string& streamTitle, std::string& artist, std::string& title);

// Size text of the song list: "" for 0, "n byte" below 1024, else "%0.2f" with K, M or G.
std::string Mp3SizeText(int64_t size);

// A finished song's file (its SongFolder + SongFileName) gets the song's ID3v1 tag: the title
// split into artist and title, the recorder's comment. The song's SongSize becomes the file's
// size. False when the song or its file does not exist. The caller holds DownTaskLock.
bool TagFinishedSong(int32_t taskNo, DownTaskInfo& t, int32_t songNo);

// The song list shows a closed song finished (image 2) with its final size, and the task's
// size. The caller holds DownTaskLock.
void ShowClosedSongRow(int32_t taskNo, const DownTaskInfo& t, int32_t songNo);

// A song whose recording ended before any of its audio (a title right before Stop, the exit or
// the stream's end): when the file at path is missing or empty, it is deleted, the song is marked
// removed (4) as a song deleted from the list is, and its row leaves the list. False, with
// nothing changed, when the file holds bytes. The caller holds DownTaskLock.
bool DropSongWithoutAudio(int32_t taskNo, DownTaskInfo& t, int32_t songNo, const std::string& path);

// The task's names after the song they named left without a file: FileName and LocalPath name
// the last song still listed (state 2) whose file is there, or nothing (both empty), so that no
// later command on the task (Download again, a delete with files) reaches a freed name that
// another recording may take. The caller holds DownTaskLock.
void NameLastKeptSong(DownTaskInfo& t);

// ---- Metadata parser ----

// Where the parse stands between two chunks. Cleared (all zero) means: the next byte begins an
// audio block, which is what a new request needs.
struct TIcyParseState {
  // While IcyLengthPending is 0: the audio bytes of the current block already passed on (the
  // length byte is next once they reach the interval). While it is 1: the bytes held back, the
  // block's length byte included.
  int32_t CarryQuan = 0;
  // 1 while a metadata block is being read (the held bytes begin with its length byte).
  uint8_t IcyLengthPending = 0;
  // Length in bytes of the metadata block being read (length byte x 16).
  int32_t IcyMetaLen = 0;
  // The held bytes of that block, length byte first (CarryQuan of them).
  std::string Carry;
};

class TIcyMetaParser {
 public:
  // Audio bytes, in stream order. Returns false to stop the parse (write failure).
  using AudioFn = std::function<bool(const char* data, size_t len)>;
  // One complete metadata block (length byte > 0), without its length byte.
  using MetaFn = std::function<bool(const std::string& block)>;

  TIcyMetaParser() = default;
  explicit TIcyMetaParser(int64_t metaInt) { SetMetaInt(metaInt); }

  // Audio bytes between two metadata blocks (> 0). Also resets the parse.
  void SetMetaInt(int64_t metaInt);
  int64_t MetaInt() const { return meta_int_; }
  // The next byte begins an audio block (a new request).
  void Reset();
  // Parses one chunk. False when a callback stopped it; the parse state is then undefined
  // until Reset.
  bool Feed(const char* data, size_t len, const AudioFn& audio, const MetaFn& meta);

  // The state to keep until the next chunk, and taking it up again. A state that does not fit
  // the interval or the block sizes starts again at an audio block.
  TIcyParseState Save() const;
  void Load(const TIcyParseState& state);

  // Bytes held back for the next chunk: a partial metadata block with its length byte.
  size_t HeldBytes() const { return in_meta_ ? meta_.size() + 1 : 0; }
  bool IcyLengthPending() const { return in_meta_; }
  size_t IcyMetaLen() const { return meta_len_; }

 private:
  int64_t meta_int_ = 0;
  int64_t audio_done_ = 0;  // audio bytes of the current block passed on
  bool in_meta_ = false;    // reading a metadata block
  size_t meta_len_ = 0;
  std::string meta_;        // the part of the block read so far (at most 4080 bytes)
};

// ---- The recorder ----

// One connection's stream recorder: a member of the HTTP driver's session (THttpDownload), so it
// lives for one download attempt on the worker thread; the task record is addressed by number
// and read and written under DownTaskLock.
class TIcyRecorder {
 public:
  enum class TDocResult {
    Ignored,        // entry conditions not met: nothing done
    SegmentWriter,  // a sized or resumable reply: the caller hands the chunk to its segment writer
    Recorded,       // the stream recorder took the chunk
    Stopped,        // ConnState set to 0 and Abort called: the request ends
  };

  TIcyRecorder(int32_t taskNo, int32_t connNo);

  // The size of the song being recorded is shown at most this often (milliseconds) while the
  // task is selected; a song's final size is shown when it closes. A song's size is the size of
  // its file: the audio bytes written, and the tag once it is closed.
  static constexpr uint64_t kSizesShowMs = 200;

  // Ends the running request (the driver sets it to its client's AbortHttpRequest).
  std::function<void()> Abort;

  // A new request of the attempt: the carry is cleared, so parsing starts at an audio block.
  void BeginRequest();
  // A new attempt: the next stream data creates the temporary file again.
  void BeginAttempt();

  // The body handler for one chunk of at most a few KiB (OnDocData).
  TDocResult OnDocData(const char* buffer, int32_t len);

  // What lasts from one chunk to the next: the temporary file was made, and the parse position.
  uint8_t StreamFileCreated = 0;
  TIcyMetaParser Parser;

 private:
  void AccountIcyChunk(int32_t len);
  void ShowRecordingSongSize();
  TDocResult RecordStream(const char* buffer, int32_t len);
  // The audio of a chunk is gathered and written at once: before a song changes and at the
  // end of the chunk.
  bool WriteAudio(const char* data, size_t len);
  bool FlushAudio();
  bool HandleMetaBlock(const std::string& block);
  void ChangeSong(const std::string& title);
  // The song steps work on the task's record; the caller holds DownTaskLock.
  void CloseCurrentSong(DownTaskInfo* t);
  // The closed song's temporary file moved to its final name and tagged.
  void MoveClosedSong(DownTaskInfo* t, int32_t songNo);
  void OpenNextSongFile(DownTaskInfo* t, const std::string& title);
  void Stop();
  void Log(int32_t kind, const std::string& text) const;
  // "Error Occured, Recorded Data Size: n", recorded as the run's failure too
  void LogRecordError() const;

  int32_t task_no_;
  int32_t conn_no_;
  static constexpr int kMaxPieces = 32;
  iovec pieces_[kMaxPieces] = {};
  int piece_count_ = 0;
  bool write_failed_ = false;
};
