#pragma once
// The stream kind a Windows Media attempt started with, kept per connection until that
// connection's completion runs: a task whose kind is changed while it records (to 6, a raw
// source) is still completed as the Windows Media recording it is.
#include <cstdint>

class TVoskThread;

// Notes that the connection's attempt runs the Windows Media driver.
void NoteWmAttempt(const TVoskThread& th);
// True when the connection's attempt started as Windows Media; forgets the note.
bool TakeWmAttempt(const TVoskThread& th);
