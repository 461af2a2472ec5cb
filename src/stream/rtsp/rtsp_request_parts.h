#pragma once
// Pieces every RTSP flavour puts into its requests. Pure functions.
#include <cstdint>
#include <string>

// The "Bandwidth:" value of a StreamBandWidth index (any index outside 0-9 is the largest).
int64_t RtspBandwidth(int32_t index);

// The address a SETUP of one medium goes to: an absolute control (rtsp://, any case) as it
// stands, else base + "/" + control.
std::string RtspSetupAddress(const std::string& base, const std::string& control);

// A text from outside made fit for one request line or header value: every control byte
// (below 0x20, and 0x7F) becomes "%XX", so it can never end the line (EscapeControlBytes).
std::string RtspLineSafe(const std::string& text);

// The address a request line names (every flavour, PNM too): the address as its requests name
// it (UrlForRequest: no login, no fragment), bytes of 0x80 and above and blanks as "%XX", and
// control bytes as RtspLineSafe writes them.
std::string RtspRequestAddress(const std::string& url);
