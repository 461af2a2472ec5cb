#pragma once
// Join of the part files of an on-demand RealMedia recording made over several connections.
// The part that starts first (the head, LocalPath + ".kaplo" + PartID) is a RealMedia file: the
// header, then data packets, whose lengths LocalPath + ".ffi" lists (a 4-byte count, then one
// 4-byte length per packet). Every later part holds the interleaved frames its connection
// accepted ("$", channel, 16-bit length, one RDT packet), with the RDT numbers of each kind
// counted from 0. The index records of the head's packets are in LocalPath + ".strm" + stream.
//
// Later parts are taken in start order. A frame is recognised by its marker byte and the next
// number of its kind; its kind's group (audio and application, or video and data) first looks
// for it among the output's last packets of its stream: a packet with the same time and first
// payload bytes means the frame is held already and is dropped; an earlier packet means the
// frame is new, and from then on the group appends every frame of the part as a RealMedia data
// packet. A frame with no earlier packet of its stream is dropped, unless the output holds no
// packet of its stream at all: then it is appended, and the group goes on looking. The index
// records of appended key packets join the side files' ones.
// At the end the header gets its packet count, durations, index offset and DATA size, the
// object and file versions at its start are cleared, and the index chunks of streams 0 and 1
// follow the packets.
//
// Lengths read from the files (the size list, frame lengths, packet lengths) are checked
// against the bytes there before they are used. The side files are only read. Nothing is lost
// on a failure (a missing part, a cut frame, a size list that does not fit the head, a failed
// write, stop): the head is cut back to what it held, and no file is deleted. Works on the
// files it is given only; any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stream/real/real_stream_info.h"
#include "tasks/down_part_info.h"

class TFileStream;

// The largest frame: the head and a 16-bit length.
inline constexpr size_t RealJoinFrameCap = 4 + 0xFFFF;

struct TRealJoinRequest {
  std::string LocalPath;               // the parts are PartPathOf(LocalPath, PartID)
  std::vector<TDownPartInfo> Parts;    // the task's part records; PartDone 1 is left out
  // The task's stream records (PacketQuan, IndexPending, IndexInterval, Duration of each stream)
  // and flags (HasAudio, HasVideo, HasData, HasApplication, FirstIsVideo); the side file streams
  // are not used.
  TRealPresentation Presentation;
  uint8_t ContentKind = 0;             // 8: data packets are marked 0x41 or 0x40
  uint32_t DurationMs = 0;             // the recording's duration for PROP
  // Called with the parts taken in and the percent of the part being walked.
  std::function<void(int32_t partsJoined, int32_t percent)> OnProgress;
  // Looked at between frames and between parts (may be null).
  const std::atomic<bool>* Stop = nullptr;
};

enum class TRealJoinStatus {
  Joined,
  NoPart,        // no part record left to join
  HeadMissing,   // the first part's file is not there or is no RealMedia file
  SizeList,      // the ".ffi" list is missing or does not fit the head's packets
  PartMissing,   // a later part's file is not there
  CutFrame,      // a frame reaches past the end of its part or does not begin with "$"
  TooLarge,      // the output would pass the 32-bit sizes of the format
  IoError,       // a file could not be read or written
  Stopped,       // Stop was set
};

struct TRealJoinStreamTotals {
  int64_t PacketQuan = 0;
  int32_t Duration = 0;
  int32_t IndexRecQuan = 0;
};

struct TRealJoinResult {
  TRealJoinStatus Status = TRealJoinStatus::NoPart;
  std::string Text;                     // what failed, for the status line and the log
  std::string OutputPath;               // the head part file, holding the whole recording
  std::shared_ptr<TFileStream> Output;  // open on OutputPath when joined
  std::vector<std::string> Consumed;    // later parts and side files, to delete once kept
  std::vector<TRealJoinStreamTotals> Streams;  // per stream record after the join
  int32_t PartsJoined = 0;
  int64_t Packets = 0;                  // data packets in the output
  uint32_t DurationMs = 0;              // the output's duration (of its packets)
  int64_t Repeated = 0;                 // frames dropped as held already
  bool Ok() const { return Status == TRealJoinStatus::Joined; }
};

TRealJoinResult JoinRealPartFiles(const TRealJoinRequest& request);

// The join of a task's parts (FinishTask with 3 and the merge thread): joins them, gives the
// file its final name (numbered when taken, never replacing a file), deletes the parts and side
// files and marks the part records joined. True when the whole file is under its final name;
// otherwise failure holds the status text (empty when stop ended the join), a log line says
// it, and every part and side file stays.
bool JoinRealTaskParts(int32_t taskNo, const std::atomic<bool>* stop, std::string& failure);

// Installs the join as the worker's FinishTask(3) step and as the merge thread's mode 3.
void InstallRealJoin();
