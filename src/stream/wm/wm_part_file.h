#pragma once
// The part files of an on-demand recording: one record in the task's PartRecs and one file
// "<LocalPath>.kaplo<PartID>" per stretch a connection records without interruption.
#include <string>

#include "tasks/task_record.h"

// Adds the next part record for the segment, names the segment after it and creates the
// part's file; a part that starts at 0 begins with the ASF header, whichever connection
// records it. False when the file cannot be made or the header not written. Call under
// DownTaskLock.
bool StartPartFile(DownTaskInfo& t, TDownSegmentInfo& seg, const std::string& header);
