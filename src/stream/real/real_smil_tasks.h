#pragma once
// What a RealMedia task leaves in the task table when it recorded no RealMedia file of its own:
// a SMIL presentation's references become child tasks of its task, which becomes a folder task
// (its children's runs drive it);
// a round over HTTP is completed as the HTTP download it was.
#include <cstdint>
#include <string_view>

class TVoskThread;

// Adds a child task (not started) for each reference of the presentation text; the task becomes
// a folder and its TotalSize the number of children. Returns that number.
int32_t AddRealSmilChildren(int32_t taskNo, std::string_view text);

// A connection whose last round ran over HTTP: its file is the HTTP driver's, and so is the
// completion, which runs here. False for a round over RTSP or PNM.
bool CompleteRealHttpRound(TVoskThread& th);
