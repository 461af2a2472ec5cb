#pragma once
// SIGTERM, SIGINT and SIGHUP as a readable descriptor: the handler only writes the signal's
// number to a non-blocking pipe, and the main loop reads it and runs the exit on its own
// thread. Main thread only, apart from the handler.

// Installs the handlers (once; later calls return the same descriptor). Returns the pipe's
// read end, -1 when it could not be made.
int InstallExitSignalPipe();

// Takes every signal number waiting in the pipe; returns the last one, 0 when none waited.
int TakeExitSignals(int fd);
