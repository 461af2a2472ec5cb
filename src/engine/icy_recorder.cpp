/*
 * Splits an ICY stream into audio and title blocks, writes the audio to the task's temporary file
 * and, when songs are split, begins a new file as the title changes. Chunks enter through
 * OnDocData, which leaves sized or resumable replies to the segment writer; RecordStream feeds the
 * others to the parser, whose callbacks collect audio pieces and handle titles. Collected audio
 * must be flushed before a song changes and before the chunk's buffer goes back to the caller. The
 * song list, the sizes and the open stream sit in the task record, reached through WithTask.
 */
#include "engine/icy_recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "actions/add_task.h"
#include "engine/download_completion.h"
#include "engine/task_log.h"
#include "platform/ascii_text.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "platform/path_policy.h"
#include "platform/tick.h"
#include "platform/utf8_text.h"
#include "stations/id3v1.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "view/main_view.h"

namespace {

bool IsUnsafeNameChar(unsigned char c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// The characters a name may not hold become "-"; control bytes are dropped.
std::string ReplaceUnsafeChars(const std::string& text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Compared as unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and be
    // dropped as control bytes.
    if (b < 0x20 || b == 0x7F) continue;
    // "AC/DC: Live" becomes "AC-DC- Live".
    r += IsUnsafeNameChar(b) ? '-' : c;
  }
  return r;
}

// Every run of dots becomes one dot, so no ".." is left anywhere in a name.
std::string CollapseDots(const std::string& text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text)
    if (!(c == '.' && !r.empty() && r.back() == '.')) r += c;
  return r;
}

std::string TaskLocalPath(const DownTaskInfo& t) {
  return ComposeLocalPath(t.SaveFolder, t.SiteSubFolder == 1, t.SourceURL, t.FileName);
}

bool Shown(int32_t taskNo) { return SelTaskNo.load() == taskNo; }

// The songs that have a record: Mp3SongQuan, never more than the array holds.
int32_t SongCount(const DownTaskInfo& t) {
  return std::min<int32_t>(t.Icy().Mp3SongQuan, static_cast<int32_t>(t.Icy().Mp3Songs.size()));
}

// When this worker last showed a task's song sizes: a connection thread records one task.
struct TSizesShown {
  int32_t TaskNo = 0;
  uint64_t Tick = 0;
};
// Being thread-local, it needs no lock, and connection threads do not delay each other's updates.
thread_local TSizesShown SizesShown;

// True when the sizes of the task are due again; notes the time.
bool SizesDue(int32_t taskNo) {
  const uint64_t now = GetTickCount64();
  // Another task number is due at once; the same one has to wait until kSizesShowMs have passed.
  if (SizesShown.TaskNo == taskNo && now - SizesShown.Tick < TIcyRecorder::kSizesShowMs) return false;
  SizesShown = {taskNo, now};
  return true;
}

}  // namespace

// ---- Helpers ----

std::string IcyStreamTitle(const std::string& block) {
  const size_t eq = block.find('=');
  // Skips "=" and the opening quote: in "StreamTitle='A - B';" the "=" is at 11, the title starts
  // at 13 and ends before the quote at 18. Without "=" the block is read from its start.
  const size_t a = eq == std::string::npos ? 0 : eq + 2;
  if (a >= block.size()) return {};
  // Looking for quote and semicolon together lets a title hold either of them alone, as in
  // "Rock'n'Roll".
  size_t end = block.find("';", a);
  if (end == std::string::npos) {
    const size_t semi = block.find(';', a);
    // A semicolon right at the start would put the end before the start, and the length below
    // would wrap to a huge value.
    if (semi == std::string::npos || semi < a + 1) return {};
    end = semi - 1;  // the character before ";" is taken for the closing quote
  }
  // Without control characters (carriage returns, tabs, C1): the list and the tag show the text
  // the song's file name is made from.
  return sqtext::UndeclaredToName(std::string_view(block).substr(a, end - a));
}

std::string MakeSafeSongFileName(const std::string& title, const std::string& extension) {
  const std::string base = WithoutLeadingDots(sqtext::CutNameBase(ReplaceUnsafeChars(title)));
  if (sqtext::Trim(base).empty()) return {};
  // Dots are collapsed last because joining can create a new pair: a base ending in "." plus
  // ".mp3" would otherwise leave ".." in the name.
  return CollapseDots(sqtext::FitFileName(base + sqtext::UndeclaredToName(ReplaceUnsafeChars(extension))));
}

std::string MakeSafeSongName(const std::string& name) {
  return CollapseDots(sqtext::FitFileName(sqtext::UndeclaredToName(ReplaceUnsafeChars(name))));
}

std::string FirstSongFileName(const std::string& title, const std::string& openedName,
                              const std::string& extension) {
  const std::string titled = MakeSafeSongFileName(title, extension);
  if (!titled.empty()) return titled;
  // The size check comes first so that the subtraction cannot wrap. Case is ignored: with ".mp3",
  // "live.MP3" keeps its ending and "live" gets one.
  const bool hasExt =
      openedName.size() >= extension.size() &&
      sqtext::EqualNoCase(std::string_view(openedName).substr(openedName.size() - extension.size()), extension);
  return MakeSafeSongName(hasExt ? openedName : openedName + extension);
}

void SplitSongTitle(const std::string& streamTitle, std::string& artist, std::string& title) {
  // Only the first dash separates: "Artist - Song - Live" gives the artist "Artist" and the title
  // "Song - Live".
  const size_t dash = streamTitle.find('-');
  if (dash == std::string::npos) {
    artist.clear();
    title = sqtext::Trim(streamTitle);
    return;
  }
  artist = sqtext::Trim(std::string_view(streamTitle).substr(0, dash));
  title = sqtext::Trim(std::string_view(streamTitle).substr(dash + 1));
}

bool TagFinishedSong(int32_t taskNo, DownTaskInfo& t, int32_t songNo) {
  if (songNo < 1 || songNo > SongCount(t)) return false;
  TMP3StreamingLocalInfo& song = t.Icy().Mp3Songs[static_cast<size_t>(songNo - 1)];
  const std::string path = song.SongFolder + song.SongFileName;
  if (!PathExists(path)) return false;
  std::string artist, title;
  SplitSongTitle(song.SongTitle, artist, title);
  WriteId3v1(taskNo, songNo, title, artist, "", "", Id3RecorderComment, 0, 0);
  // The size is read back after the tag is written, so that it includes the tag; if stat fails,
  // the earlier size stays.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) song.SongSize = st.st_size;
  return true;
}

void ShowClosedSongRow(int32_t taskNo, const DownTaskInfo& t, int32_t songNo) {
  if (songNo < 1 || songNo > static_cast<int32_t>(t.Icy().Mp3Songs.size())) return;
  // The texts are made here and the requests capture copies, so they do not depend on the task
  // record when they run.
  const std::string totalText = Mp3SizeText(t.TotalSize);
  const std::string songText = Mp3SizeText(t.Icy().Mp3Songs[static_cast<size_t>(songNo - 1)].SongSize);
  ViewRequest([taskNo, songNo](SongListRequests& v) { v.SetMp3SongRowImage(taskNo, songNo, 2); });
  ViewRequest([taskNo, songNo, totalText, songText](SongListRequests& v) {
    v.ShowMp3StreamSizes(taskNo, songNo, totalText, songText);
  });
}

bool DropSongWithoutAudio(int32_t taskNo, DownTaskInfo& t, int32_t songNo, const std::string& path) {
  if (songNo < 1 || songNo > SongCount(t)) return false;
  struct stat st{};
  const bool present = !path.empty() && ::stat(path.c_str(), &st) == 0;
  // Only a missing or zero-byte regular file counts as having no audio; a file with bytes, or
  // anything that is not a regular file, is left alone.
  if (present && (!S_ISREG(st.st_mode) || st.st_size > 0)) return false;
  if (present) ::unlink(path.c_str());
  TMP3StreamingLocalInfo& song = t.Icy().Mp3Songs[static_cast<size_t>(songNo - 1)];
  // The record is marked and stays in the array, because removing it would shift the numbers of
  // the songs after it.
  song.SongState = 4;
  song.SongSize = 0;
  if (Shown(taskNo))
    ViewRequest([taskNo, songNo](SongListRequests& v) { v.RemoveMp3SongRow(taskNo, songNo); });
  return true;
}

void NameLastKeptSong(DownTaskInfo& t) {
  // Goes from the newest song back: if song 3 was dropped and song 2 is closed with its file in
  // place, the task takes the name of song 2.
  for (int32_t songNo = SongCount(t); songNo >= 1; --songNo) {
    const TMP3StreamingLocalInfo& song = t.Icy().Mp3Songs[static_cast<size_t>(songNo - 1)];
    const std::string path = song.SongFolder + song.SongFileName;
    if (song.SongState != 2 || song.SongFileName.empty() || !RegularFileExists(path)) continue;
    t.FileName = song.SongFileName;
    t.LocalPath = path;
    return;
  }
  // With no song kept, the task must not go on naming a file that is not there.
  t.FileName.clear();
  t.LocalPath.clear();
}

// Gives 1023 as "1023 byte", 1536 as "1.50K" and 1048576 as "1.00M"; zero and negative sizes give
// an empty text.
std::string Mp3SizeText(int64_t size) {
  if (size <= 0) return {};
  if (size < 1024) return std::to_string(size) + " byte";
  double v;
  const char* unit;
  if (size < 1048576) {
    v = static_cast<double>(size) / 1024.0;
    unit = "K";
  } else if (size < 1073741824) {
    v = static_cast<double>(size) / 1048576.0;
    unit = "M";
  } else {
    v = static_cast<double>(size) / 1073741824.0;
    unit = "G";
  }
  // Ample room: the largest 64-bit size is about 8.6 billion G, which takes 13 characters with its
  // two decimals.
  char buf[64];
  // Locale-free: the program's number format always has "." as its decimal point.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr) + unit;
}

// ---- Parser ----

void TIcyMetaParser::SetMetaInt(int64_t metaInt) {
  // A count made against the old interval means nothing for the new one, so parsing restarts at
  // the first audio byte. Load must therefore come after this call.
  meta_int_ = metaInt;
  Reset();
}

void TIcyMetaParser::Reset() {
  audio_done_ = 0;
  in_meta_ = false;
  meta_len_ = 0;
  meta_.clear();
}

// Inside a title block, Carry holds the length byte and the text so far: 10 bytes read of a
// 32-byte block give a first byte of 2 and a CarryQuan of 11. Between blocks, CarryQuan is the
// number of audio bytes since the last block.
TIcyParseState TIcyMetaParser::Save() const {
  TIcyParseState st;
  st.IcyLengthPending = in_meta_ ? 1 : 0;
  st.IcyMetaLen = static_cast<int32_t>(meta_len_);
  if (in_meta_) {
    st.CarryQuan = static_cast<int32_t>(meta_.size() + 1);
    st.Carry.reserve(meta_.size() + 1);
    st.Carry += static_cast<char>(meta_len_ / 16);
    st.Carry += meta_;
  } else {
    st.CarryQuan = static_cast<int32_t>(audio_done_);
  }
  return st;
}

void TIcyMetaParser::Load(const TIcyParseState& st) {
  Reset();
  if (st.IcyLengthPending) {
    const size_t len = st.IcyMetaLen > 0 ? static_cast<size_t>(st.IcyMetaLen) : 0;
    const size_t held = st.CarryQuan > 0 ? static_cast<size_t>(st.CarryQuan) : 0;
    // The held count includes the length byte, so held <= len means that at least one text byte is
    // still to come. A state that breaks these limits is dropped and the parser stays at its
    // start.
    if (len < 16 || len > 255 * 16 || len % 16 != 0 || held < 1 || held > len || st.Carry.size() < held) return;
    in_meta_ = true;
    meta_len_ = len;
    meta_.assign(st.Carry, 1, held - 1);
    return;
  }
  // A count equal to the interval is valid: the next byte is then a length byte.
  if (st.CarryQuan > 0 && st.CarryQuan <= meta_int_) audio_done_ = st.CarryQuan;
}

bool TIcyMetaParser::Feed(const char* data, size_t len, const AudioFn& audio, const MetaFn& meta) {
  // Without an interval there is no telling audio from titles, so nothing is consumed.
  if (meta_int_ <= 0) return false;
  while (len > 0) {
    if (in_meta_) {
      const size_t take = std::min(meta_len_ - meta_.size(), len);
      meta_.append(data, take);
      data += take;
      len -= take;
      if (meta_.size() == meta_len_) {
        // The block is moved out and the parser set back to audio before the callback runs, so the
        // callback meets a parser that is already between blocks.
        std::string block;
        block.swap(meta_);
        in_meta_ = false;
        meta_len_ = 0;
        audio_done_ = 0;
        if (!meta(block)) return false;
      }
    } else if (audio_done_ < meta_int_) {
      // With an interval of 16000 and 15000 bytes done, a chunk of 1460 gives 1000 audio bytes,
      // then the length byte, and leaves 459 bytes for the next rounds.
      const size_t take = static_cast<size_t>(std::min<int64_t>(meta_int_ - audio_done_, static_cast<int64_t>(len)));
      if (!audio(data, take)) return false;
      data += take;
      len -= take;
      audio_done_ += static_cast<int64_t>(take);
    } else {
      // Read as unsigned, since a length byte of 200 would be -56 in a signed char.
      const size_t l = static_cast<unsigned char>(*data);
      ++data;
      --len;
      // A zero length means no title at this point; the next audio run starts right away.
      if (l == 0) {
        audio_done_ = 0;
      } else {
        in_meta_ = true;
        // The length byte counts units of 16: 3 announces 48 bytes, and 255 the largest block of
        // 4080.
        meta_len_ = l * 16;
        meta_.clear();
        meta_.reserve(meta_len_);
      }
    }
  }
  return true;
}

// ---- Recorder ----

TIcyRecorder::TIcyRecorder(int32_t taskNo, int32_t connNo) : task_no_(taskNo), conn_no_(connNo) {}

// The interval count starts anew with the reply body, while the file already open goes on being
// used.
void TIcyRecorder::BeginRequest() { Parser.Reset(); }

void TIcyRecorder::BeginAttempt() {
  // Makes the next recorded chunk open the stream file again in Create mode, which BeginRequest
  // does not do.
  StreamFileCreated = 0;
  Parser.Reset();
}

void TIcyRecorder::Log(int32_t kind, const std::string& text) const {
  // Task and connection numbers start at 1 here, but at 0 in the log.
  EmitTaskLogLine(task_no_ - 1, conn_no_ - 1, kind, text);
}

void TIcyRecorder::LogRecordError() const {
  const int64_t received = WithTask(task_no_, [](const DownTaskInfo& t) { return t.BytesReceived; }).value_or(0);
  const std::string text = TxtConnErrorOccuredRecordedDataSize + ": " + std::to_string(received);
  Log(TaskLogKind::Error, text);
  // The recording lost bytes: its run ends in error, never as complete.
  SetTaskFailure(task_no_, text);
}

void TIcyRecorder::Stop() {
  // The state is set before the abort, so a chunk that still arrives finds the connection no
  // longer running and OnDocData ignores it.
  WithTask(task_no_, [&](DownTaskInfo* t) {
    if (conn_no_ >= 1 && conn_no_ <= static_cast<int32_t>(t->PimDownLogs.size()))
      t->PimDownLogs[static_cast<size_t>(conn_no_ - 1)].ConnState = ConnStateValues::Stopped;
  });
  if (Abort) Abort();
}

TIcyRecorder::TDocResult TIcyRecorder::OnDocData(const char* buffer, int32_t len) {
  if (AppClosing.load() == 1 || len <= 0) return TDocResult::Ignored;
  bool icy = false;
  bool segmented = false;
  const bool running = WithTask(task_no_, [&](const DownTaskInfo* t) {
    if (t->ReadStream().MmshTransport != 0 || t->State != StateValues::Running) return false;
    if (conn_no_ < 1 || conn_no_ > static_cast<int32_t>(t->PimDownLogs.size()) ||
        t->PimDownLogs[static_cast<size_t>(conn_no_ - 1)].ConnState != ConnStateValues::Running)
      return false;
    icy = t->StreamKind == StreamKindValues::Mp3Stream && t->Icy().IcyReply == 1 && t->Icy().IcyMetaInt > 0;
    segmented = t->Resumable != 0 || t->ReadReply().ServerSize != -1;
    return true;
  }).value_or(false);
  if (!running) return TDocResult::Ignored;
  // ICY chunks are counted here, title bytes included, before the writer is chosen. RecordStream
  // counts only the other streams, so no chunk is added twice.
  if (icy) AccountIcyChunk(len);
  if (segmented) return TDocResult::SegmentWriter;
  return RecordStream(buffer, len);
}

void TIcyRecorder::AccountIcyChunk(int32_t len) {
  WithTask(task_no_, [&](DownTaskInfo* t) {
    TotalRecvBytes += len;
    t->TotalSize += len;
    t->BytesReceived += len;
  });
}

void TIcyRecorder::ShowRecordingSongSize() {
  // Trouble with the display is logged and ends here; if it reached RecordStream, its handler
  // would stop the recording.
  try {
    if (!Shown(task_no_)) return;
    int32_t songNo = 0;
    std::string totalText, songText;
    WithTask(task_no_, [&](const DownTaskInfo* t) {
      const int32_t songs = SongCount(*t);
      // The song count is tested first, so a stream without songs does not use up the display
      // interval.
      if (songs < 1 || !SizesDue(task_no_)) return;
      songNo = songs;
      totalText = Mp3SizeText(t->TotalSize);
      songText = Mp3SizeText(t->Icy().Mp3Songs[static_cast<size_t>(songs - 1)].SongSize);
    });
    if (songNo < 1) return;
    const int32_t taskNo = task_no_;
    ViewRequest([taskNo, songNo, totalText, songText](SongListRequests& v) {
      v.ShowMp3StreamSizes(taskNo, songNo, totalText, songText);
    });
  } catch (...) {
    EmitTaskLogLine(task_no_ - 1, conn_no_ - 1, TaskLogKind::Error, CaughtErrorText());
  }
}

TIcyRecorder::TDocResult TIcyRecorder::RecordStream(const char* buffer, int32_t len) {
  try {
    bool icy = false;
    int64_t metaInt = 0;
    std::shared_ptr<TFileStream> stream;
    const bool known = WithTask(task_no_, [&](DownTaskInfo* t) {
      // Opening waits for the first chunk, so a reply without a body creates no file. The flag is
      // set before opening, so later chunks do not try again.
      if (StreamFileCreated == 0) {
        StreamFileCreated = 1;
        t->TaskTime = FormatTaskTime(TaskLocalNow());
        t->LiveStream = TFileStream::Open(TempPathOf(t->LocalPath), TFileStream::Mode::Create);
      }
      if (conn_no_ >= 1 && conn_no_ <= static_cast<int32_t>(t->PimDownLogs.size()))
        t->PimDownLogs[static_cast<size_t>(conn_no_ - 1)].LastTick = GetTickCount64();
      icy = t->StreamKind == StreamKindValues::Mp3Stream && t->Icy().IcyReply == 1 && t->Icy().IcyMetaInt > 0;
      metaInt = t->Icy().IcyMetaInt;
      if (!icy) {
        TotalRecvBytes += len;
        t->TotalSize += len;
        t->BytesReceived += len;
      }
      t->Percent = t->TotalSize > 0 ? static_cast<int32_t>(std::min<int64_t>(t->BytesReceived * 100 / t->TotalSize, 100)) : 0;
      t->FileAllocSize = t->TotalSize;
      // The copy keeps the stream object alive for the write below, which runs outside this lock
      // step.
      stream = t->LiveStream;
    });
    if (!known) return TDocResult::Ignored;

    if (!icy) {
      if (!stream) {
        Stop();
        return TDocResult::Stopped;
      }
      if (!stream->Write(buffer, static_cast<size_t>(len))) throw std::runtime_error("write failed");
      return TDocResult::Recorded;
    }

    if (!stream) {
      Stop();
      return TDocResult::Stopped;
    }
    // Set only when it differs, because SetMetaInt resets the parser and would lose its place
    // between chunks.
    if (Parser.MetaInt() != metaInt) Parser.SetMetaInt(metaInt);
    // Tells a failed flush from the other reasons for Feed to return false; only the former is
    // logged as lost recording data.
    write_failed_ = false;
    piece_count_ = 0;
    bool ok = Parser.Feed(
        buffer, static_cast<size_t>(len), [this](const char* d, size_t n) { return WriteAudio(d, n); },
        [this](const std::string& block) { return HandleMetaBlock(block); });
    // The pieces still held point into the caller's buffer, so they have to be written before this
    // call returns.
    if (ok) ok = FlushAudio();
    if (!ok) {
      Parser.Reset();
      if (write_failed_) LogRecordError();
      Stop();
      return TDocResult::Stopped;
    }
    ShowRecordingSongSize();
    return TDocResult::Recorded;
  } catch (const std::exception&) {
    LogRecordError();
    Stop();
    return TDocResult::Stopped;
  }
}

bool TIcyRecorder::WriteAudio(const char* data, size_t len) {
  // A full piece list is written out first to make room; the new piece is stored as a pointer and
  // length, not as a copy.
  if (piece_count_ == kMaxPieces && !FlushAudio()) return false;
  pieces_[piece_count_++] = {const_cast<char*>(data), len};
  return true;
}

bool TIcyRecorder::FlushAudio() {
  if (piece_count_ == 0) return true;
  std::shared_ptr<TFileStream> stream;
  WithTask(task_no_, [&](const DownTaskInfo& t) { stream = t.LiveStream; });
  const int count = piece_count_;
  // Cleared before the write, so that pieces of a failed write are not sent again by a later
  // flush.
  piece_count_ = 0;
  if (!stream || !stream->WriteV(pieces_, count)) {
    write_failed_ = true;
    return false;
  }
  // The song being recorded is what its file holds so far.
  WithTask(task_no_, [&](DownTaskInfo* t) {
    const int32_t songs = SongCount(*t);
    // If the task got another stream in the meantime, this position belongs to a different file
    // and must not become the last song's size.
    if (songs >= 1 && t->LiveStream == stream)
      t->Icy().Mp3Songs[static_cast<size_t>(songs - 1)].SongSize = stream->Position();
  });
  return true;
}

bool TIcyRecorder::HandleMetaBlock(const std::string& block) {
  try {
    const std::string title = IcyStreamTitle(block);
    const std::optional<bool> changes = WithTask(task_no_, [&](DownTaskInfo* t) {
      t->Icy().StreamTitle = title;
      // A pending new song skips the comparison, so even a repeated title counts as a change.
      if (t->Icy().NewSongPending == 0 && t->Icy().Mp3SongQuan > 0 && !t->Icy().Mp3Songs.empty()) {
        const std::string& last = t->Icy().Mp3Songs[std::min<size_t>(static_cast<size_t>(t->Icy().Mp3SongQuan), t->Icy().Mp3Songs.size()) - 1].SongTitle;
        // "Song A" followed by "SONG A" stays one song; blank titles have to match exactly.
        const bool same = sqtext::Trim(title).empty() ? title == last : sqtext::EqualNoCase(title, last);
        if (same) return false;
      }
      t->Icy().NewSongPending = 0;
      return t->SplitTagSongs != 0;
    });
    // No value means the task is gone, which stops the parser; false means that recording goes on
    // in the same file.
    if (!changes) return false;
    if (!*changes) return true;
    // The audio so far belongs to the song that ends here.
    if (!FlushAudio()) return false;
    ChangeSong(title);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TIcyRecorder::ChangeSong(const std::string& title) {
  Log(TaskLogKind::Info, TxtColStreamTitle + ": " + title);
  // The lock is re-entrant: the unique-name step and the tag writer take it too.
  WithTask(task_no_, [&](DownTaskInfo* t) {
    // The first title closes nothing and only gets a record for the file already open. Later ones
    // open the next file first, because the new record copies the task's name, path and stream
    // position.
    if (t->Icy().Mp3SongQuan > 0) {
      CloseCurrentSong(t);
      OpenNextSongFile(t, title);
    }
    try {
      TMP3StreamingLocalInfo song;
      song.SongState = 1;
      song.SongTitle = title;
      // The first song goes on in the file the stream began with, and has its bytes.
      song.SongSize = t->LiveStream ? t->LiveStream->Position() : 0;
      song.SongFileName = t->FileName;
      song.SongFolder = PathPolicy::ExtractFilePath(t->LocalPath);
      // Brings the array in step with the count: with Mp3SongQuan 2, the new record lands at index
      // 2 and becomes song 3.
      t->Icy().Mp3Songs.resize(static_cast<size_t>(t->Icy().Mp3SongQuan));
      t->Icy().Mp3Songs.push_back(std::move(song));
      t->Icy().Mp3SongQuan = static_cast<int32_t>(t->Icy().Mp3Songs.size());
    } catch (...) {
      EmitTaskLogLine(task_no_ - 1, conn_no_ - 1, TaskLogKind::Error, CaughtErrorText());
      return;
    }
    if (Shown(task_no_)) {
      const int32_t taskNo = task_no_;
      const int32_t songNo = t->Icy().Mp3SongQuan;
      ViewRequest([taskNo, songNo, title](SongListRequests& v) { v.AddMp3SongRow(taskNo, songNo, title); });
    }
  });
}

void TIcyRecorder::CloseCurrentSong(DownTaskInfo* t) {
  const int32_t songNo = t->Icy().Mp3SongQuan;
  if (songNo < 1 || songNo > static_cast<int32_t>(t->Icy().Mp3Songs.size())) return;
  // The task lets go of the stream before the file is renamed and tagged; HandleMetaBlock has
  // already flushed the song's audio.
  t->LiveStream.reset();
  // The song counts as closed even if the move below fails, which is why NameLastKeptSong also
  // checks that the file exists.
  t->Icy().Mp3Songs[static_cast<size_t>(songNo - 1)].SongState = 2;
  MoveClosedSong(t, songNo);
  // The row shows the song finished, with its final size, however often sizes are shown.
  if (Shown(task_no_)) ShowClosedSongRow(task_no_, *t, songNo);
}

void TIcyRecorder::MoveClosedSong(DownTaskInfo* t, int32_t songNo) {
  // The audio is still under the temporary name made from this path, while LocalPath may change
  // twice before the rename.
  const std::string old = t->LocalPath;
  if (!PathExists(TempPathOf(old))) return;  // nothing to move or tag
  const std::string ext = IcyExtension(t->ContentType);
  if (songNo == 1) {
    // The first song was opened under the name taken from the address.
    t->FileName = FirstSongFileName(t->Icy().Mp3Songs[0].SongTitle, t->FileName, ext);
    t->LocalPath = TaskLocalPath(*t);
  }
  // On POSIX, rename replaces an existing file silently, so a path already taken goes through the
  // unique-name step first.
  if (PathExists(t->LocalPath)) {
    std::string unique;
    MakeUniqueLocalName(task_no_, unique);
  }
  // On failure the audio stays in the temporary file, and the record keeps its earlier name and
  // gets no tag.
  if (std::rename(TempPathOf(old).c_str(), t->LocalPath.c_str()) != 0) {
    Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + TempPathOf(old));
    return;
  }
  TMP3StreamingLocalInfo& song = t->Icy().Mp3Songs[static_cast<size_t>(songNo - 1)];
  // The record needs the final name and folder before tagging, because TagFinishedSong builds its
  // path from them.
  song.SongFileName = t->FileName;
  song.SongFolder = PathPolicy::ExtractFilePath(t->LocalPath);
  TagFinishedSong(task_no_, *t, songNo);
}

void TIcyRecorder::OpenNextSongFile(DownTaskInfo* t, const std::string& title) {
  const std::string titled = MakeSafeSongFileName(title, IcyExtension(t->ContentType));
  // A title that yields no name leaves the previous song's name in use. If that song's finished
  // file sits at the path, MoveClosedSong finds it when this song closes and asks for a unique
  // name.
  if (!titled.empty()) {
    t->FileName = titled;
    t->LocalPath = TaskLocalPath(*t);
  }
  // Never truncate a temporary file that is already there (an earlier song whose move failed,
  // another task's recording): the new song gets a numbered name instead.
  if (PathExists(TempPathOf(t->LocalPath))) {
    std::string unique;
    MakeUniqueLocalName(task_no_, unique);
  }
  t->LiveStream = TFileStream::Open(TempPathOf(t->LocalPath), TFileStream::Mode::Create);
}
