#pragma once
// The Windows Media stream driver: one connection of a task of stream kind 1 (and 7). It picks
// the transport from the protocol rotation (order WMProtocolList, mask WMProtocolUsed; a resumed
// or extra connection uses the task's confirmed protocol), runs that protocol's control loop
// (MMS and RTSP: RunMmsRtspSession; MMS over HTTP: the MMSH session of the protocol table; an MP3
// stream over HTTP: the engine's HTTP driver) and, while no protocol is confirmed for the task,
// pauses RetryWaitTime seconds and tries the next one, at most MaxReConnQuan attempts. Once a
// control loop has confirmed its protocol the driver returns after it.
//
// Runs on the connection's thread; each call is one run with one session per protocol (made at
// its start, kept for its attempts). A stop during
// the pause (state 0 and WaitEvent set by the main window) ends it with "Download canceled".
//
// InstallWmStreamDriver() registers it for stream kind 1 and every scheme; the stream completion
// closes its attempts.
class TVoskThread;

void DownloadWMStream(TVoskThread& th);

// Registers the driver (engine/stream_driver.h).
void InstallWmStreamDriver();
