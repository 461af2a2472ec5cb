#pragma once
// Built-in completions of an attempt, used until the completion parts install their own:
// the bookkeeping that must happen when a task's last connection ends (state, the final name of
// a finished download, the running counters, the parent, the station, the category counts and
// the conversion request).
#include <string>

class TVoskThread;

// A general download after the HTTP driver, run by the task's last connection.
void DefaultCompleteDownload(TVoskThread& th);
// A stream recording after its driver: gives the connection back and, for the last one, sets
// the task's state from its connections and gives the run back.
void DefaultCompleteStream(TVoskThread& th);
// The media address of a finished Flash video page; takes the page's title and mirror list.
std::string DefaultReadVideoPage(TVoskThread& th);
// The stream address in the finished page of the audio-sharing site (empty when none).
std::string DefaultReadAudioSharePage(TVoskThread& th);
