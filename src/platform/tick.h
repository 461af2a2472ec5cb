#pragma once
// A millisecond tick that wraps at 32 bits, like the Windows tick count.
#include <cstdint>

uint32_t GetTickCount();

// Milliseconds from then to now, right across a wrap of the counter.
inline uint32_t TickDiff(uint32_t now, uint32_t then) { return now - then; }

// True when at least ms milliseconds have passed since then.
inline bool TickElapsed(uint32_t now, uint32_t then, uint32_t ms) { return TickDiff(now, then) >= ms; }
