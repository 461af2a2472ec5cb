#pragma once
// The one place where every download driver is registered: the program and the command-line
// fetcher call InstallDownloadDrivers once at start-up. A new protocol family adds its install
// line here (engine/stream_driver.h).

// HTTP with the ICY recorder, FTP, and the Windows Media family (MMS over TCP, MMS over HTTP,
// RTSP) and QuickTime over RTSP, each with its preparation, sessions, completion and joins.
void InstallDownloadDrivers();
