#pragma once
// Join of the part files of an on-demand Windows Media recording. Each part file
// (LocalPath + ".kaplo" + PartID) holds data packets of the same size recorded without a break;
// the part that starts first (the head) also begins with the ASF header. The join appends every
// later part to the head in start order. A part's packets that the output holds already are
// dropped, by send time: those sent before the output's last packet, and those sent at the same
// time that equal one of the output's packets of that time. The rest of the part is copied as
// it stands (copy_file_range where the file system allows). The join then pads the data towards
// the header's packet count (never beyond the packets the connections received), fixes the
// header's counts and sizes to the packets in the file and appends one Simple Index Object per
// video stream.
//
// Before anything is written the join checks that every part file is there and holds at least
// the packets its record counts (PartPacketQuan), that each part begins where the parts before
// it reached (PartStart against PartEnd), and that the head's header is readable. A head that a former, interrupted join left longer gives the same file
// again: its padding is taken off and made anew, and the parts it holds already are dropped.
//
// Nothing is lost on a failure: the head part is cut back to what it held, no part is deleted,
// and the caller keeps the task's records. Works on files only; any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tasks/down_part_info.h"

class TFileStream;

struct TAsfJoinRequest {
  std::string LocalPath;             // the parts are LocalPath + ".kaplo" + PartID
  std::vector<TDownPartInfo> Parts;  // the task's part records; PartDone 1 is left out
  uint32_t PacketSize = 0;
  uint32_t AnnouncedPackets = 0;     // the padding's target; 0: the head header's packet count
  int64_t ReceivedPackets = 0;       // packets the connections wrote: the padding's cap
  // Called after each part is taken in (1, 2, ...), and with the log lines of the join.
  std::function<void(int32_t partsJoined)> OnPartJoined;
  std::function<void(const std::string& line)> OnLog;
  // Looked at between copy batches (may be null).
  const std::atomic<bool>* Stop = nullptr;
};

enum class TAsfJoinStatus {
  Joined,
  NoPart,             // no part record left to join
  BadPacketSize,      // 0 or too small for a packet head
  HeadWithoutHeader,  // the first part does not begin with a readable ASF header
  PartMissing,        // a listed part file does not exist
  PartGap,            // no part covers a stretch between two parts
  PartShort,          // a part file holds fewer packets than its record counts
  NotAPacket,         // a part does not begin with a data packet
  IoError,            // a file could not be opened, read or written
  Stopped,            // Stop was set
};

struct TAsfJoinResult {
  TAsfJoinStatus Status = TAsfJoinStatus::NoPart;
  std::string Text;                      // what failed, for the status line and the log
  std::string OutputPath;                // the head part file, holding the whole recording
  std::shared_ptr<TFileStream> Output;   // open on OutputPath when joined
  std::vector<std::string> LaterParts;   // files of the parts taken in, to delete once kept
  int32_t PartsJoined = 0;
  uint64_t Packets = 0;                  // data packets in the output, padding included
  uint64_t Repeated = 0;                 // packets dropped as held already
  uint64_t Padding = 0;
  bool Ok() const { return Status == TAsfJoinStatus::Joined; }
};

TAsfJoinResult JoinAsfPartFiles(const TAsfJoinRequest& request);

// The join of a task's parts (FinishTask with 2 and the merge thread): joins them, gives the
// file its final name (numbered when taken, never replacing a file), deletes the parts and
// marks their records joined. True when the whole file is under its final name; otherwise
// failure holds the status text (empty when stop ended the join) and every part file stays.
bool JoinAsfTaskParts(int32_t taskNo, const std::atomic<bool>* stop, std::string& failure);
