#pragma once
// The end of an MMS recording (a Windows Media task whose confirmed protocol is MMS), run by the
// worker after the driver: the last connection decides the state of the field set being
// recorded, patches a live recording's header (durations, counts, sizes, read back from the
// file's own header), appends one Simple Index Object per video stream, closes the file and
// gives it its final name; then the running counters, the parent and the conversion request.
// Other tasks go on to the completion that was installed before.
class TVoskThread;

void CompleteMmsRecording(TVoskThread& th);

// Installs the MMS completion in front of the current stream completion.
void InstallMmsCompletion();
