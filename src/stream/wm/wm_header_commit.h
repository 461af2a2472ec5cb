#pragma once
// The run's side of the ASF header parse: runs ParseAsfHeaderBytes on a received header and
// commits the result to the session's positions and the task in one step under DownTaskLock.
//
// Set 1 fills the task's field set A, set 2 set B. The task's header fields are read only by a
// connection in start mode 1 or 2; the stream counts are added to (the callers zero them). A
// refused header ("Packet size is too large,download cancel"; "file is invalid or Corrupted"
// for a packet size of 0 or too small for a packet head, a truncated object, an object size
// that leaves its holder, or no File Properties Object) puts the connection in state 3 and
// changes no task field. A Data Packets Count above 32 bits commits the
// File Properties position and then raises EAsfHeaderConvert, which the data handler's exception
// exits deal with.
//
// Every connection compares its Header Object with the one the set is recorded under (taken by
// a fresh start, or by a resume when none is known): another stream's header is logged
// (AsfOtherStreamText), puts the connection in state 3 and changes nothing, so the connection
// writes nothing and is tried again.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "stream/wm/asf_header.h"

class TWmConnection;

class EAsfHeaderConvert : public std::runtime_error {
 public:
  EAsfHeaderConvert() : std::runtime_error("Data Packets Count out of range") {}
};

inline constexpr const char* AsfOtherStreamText =
    "The server sends another stream than the one recorded (its header differs), nothing of it is written";

// Parses and commits; returns the local result (for the callers' own checks). Another stream's
// header gives the error OtherStream.
TAsfHeaderInfo ParseAsfHeader(TWmConnection& session, const uint8_t* buf, size_t len, int setNo);

// Only the comparison, for a connection that goes on in the set without parsing its header: false
// (logged, the connection in state 3) when the header is another stream's.
bool HeaderOfRecording(TWmConnection& session, const uint8_t* buf, size_t len, int setNo);
