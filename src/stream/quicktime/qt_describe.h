#pragma once
// The DESCRIBE reply of a QuickTime RTSP capture and its session description, read without
// I/O. Lines are matched in any case. Every medium ("m=" section) keeps its first "a=control:"
// value as it stands, relative or absolute; a medium without one cannot be set up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/rtsp/rtsp_reply.h"

struct TQtSdpMedia {
  std::string Control;     // empty when the section has no "a=control:" line
  size_t FirstLine = 0;    // its "m=" line among the description's lines
  size_t LineCount = 0;
};

struct TQtSdp {
  bool Live = false;          // "a=range:npt=now-"
  int64_t DurationMs = 0;     // the end of an "a=range:npt=" range that starts at a number
  // The length the presentation announces: the longest "a=range:npt=" range with an end, "now"
  // counting as its start; 0 when none has one.
  int64_t LengthMs = 0;
  bool StreamIdControls = false;  // a control naming its track by "streamid"
  std::vector<TQtSdpMedia> Media;
  // The controls of the media that have one, in order.
  std::vector<std::string> Controls() const;
};

// At most this many media are kept.
inline constexpr size_t QtSdpMediaCap = 64;

// lines: the description's lines without their line ends.
TQtSdp ReadQtSdp(const std::vector<std::string>& lines);

// At most this many tracks are set up.
inline constexpr size_t QtMaxTracks = 3;
// The controls of the tracks to set up: the first QtMaxTracks controls.
std::vector<std::string> QtSetupControls(const TQtSdp& sdp);
// What of a description belongs to the recorded file rather than to the session: the announced
// length ("length <ms>", 0 for none), then per track to set up its "m=" line without the port
// and its "a=rtpmap:" and "a=fmtp:" lines (codecs, their set-up data, clock rates). Session ids,
// dates, addresses, source ids and control URLs are left out, so two sessions of one
// presentation give the same lines. lines: the description without line ends.
std::vector<std::string> QtFileLines(const std::vector<std::string>& lines, const TQtSdp& sdp);
// An on-demand presentation that names its tracks by their own controls: a range with a length,
// not live, no "streamid" control. Then the first SETUP reply is left out of the dump.
bool QtOnDemandTracks(const TQtSdp& sdp);

// A body split at line feeds; a carriage return before a line feed stays with its line.
std::vector<std::string> SplitQtBodyLines(const std::string& body);
// The line without one trailing carriage return.
std::string QtLineText(const std::string& line);

struct TQtDescription {
  bool Accepted = false;  // a whole reply (head and Content-Length body) with status 200
  TQtSdp Sdp;
  // The lines the ".hdr" dump keeps of the reply: its start line and header lines, then the
  // body's lines as SplitQtBodyLines gives them.
  std::vector<std::string> DumpLines;
  std::vector<std::string> FileLines;  // QtFileLines of the description
};

// reply: a message that TRtspReader gave whole.
TQtDescription ReadQtDescribe(const TRtspMessage& reply);

// Seconds with "." as decimal point to whole milliseconds (the fraction cut); false when the
// text is no such number or is too large.
bool QtSecondsToMs(const std::string& text, int64_t& ms);
