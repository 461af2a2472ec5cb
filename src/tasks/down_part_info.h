#pragma once
// One recorded part of a segmented stream recording: an entry of DownTaskInfo.PartRecs.
// The part number is the record's 1-based position; its data file is the task's
// PartPathOf(LocalPath, PartID) (tasks/temp_paths.h).
#include <cstdint>

struct TDownPartInfo {
  uint8_t PartDone = 0;        // 0 still to be joined, 1 joined or discarded
  int32_t PartID = 0;          // number in the part file's name
  int32_t PartStart = 0;       // start of the part (low 32 bits of the segment start); join sort key
  int32_t PartEnd = 0;         // end of the part in the same unit
  int32_t PartPacketQuan = 0;  // data packets written into the part
};
