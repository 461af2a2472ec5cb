/*
 * Adds the next part record to the task and creates the file that goes with it; the number comes
 * from the record count, so the first part is 1.
 */
#include "stream/wm/wm_part_file.h"

#include "platform/file_stream.h"
#include "tasks/temp_paths.h"

bool StartPartFile(DownTaskInfo& t, TDownSegmentInfo& seg, const std::string& header) {
  TDownPartInfo part;
  part.PartID = static_cast<int32_t>(t.PartRecs.size()) + 1;
  part.PartStart = static_cast<int32_t>(seg.SegStart);
  part.PartEnd = static_cast<int32_t>(seg.SegEnd);
  t.PartRecs.push_back(part);
  t.PartRecQuan = static_cast<int32_t>(t.PartRecs.size());
  t.PartQuan += 1;
  seg.SegID = part.PartID;
  seg.SegStream = TFileStream::Open(PartPathOf(t.LocalPath, part.PartID), TFileStream::Mode::Create);
  // A part starting past 0 needs only the open file.
  return seg.SegStream && (seg.SegStart != 0 || seg.SegStream->Write(header.data(), header.size()));
}
