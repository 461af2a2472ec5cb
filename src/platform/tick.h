#pragma once
// A millisecond tick that wraps at 32 bits, like the Windows tick count.
#include <cstdint>
#include <functional>

uint32_t GetTickCount();

// Milliseconds of a monotonic clock as a 64-bit count; it never wraps in practice.
uint64_t GetTickCount64();
// Replaces the source of GetTickCount64 (tests); an empty function restores the clock.
void SetTickCount64Source(std::function<uint64_t()> source);

// Milliseconds from then to now, right across a wrap of the counter.
inline uint32_t TickDiff(uint32_t now, uint32_t then) { return now - then; }

// True when at least ms milliseconds have passed since then.
inline bool TickElapsed(uint32_t now, uint32_t then, uint32_t ms) { return TickDiff(now, then) >= ms; }
