#pragma once
// The end of an MMS recording (a Windows Media task whose confirmed protocol is MMS), run by the
// Windows Media driver's completion: the last connection decides the state of the field set
// being recorded, patches a live recording's header (durations, counts, sizes, read back from
// the file's own header), appends one Simple Index Object per video stream, closes the file and
// gives it its final name; then the running counters, the parent and the conversion request.
#include <cstdint>

class TVoskThread;

// A Windows Media task that records over MMS (TCP): its attempts end with CompleteMmsRecording.
bool IsMmsRecording(int32_t taskNo);

void CompleteMmsRecording(TVoskThread& th);
