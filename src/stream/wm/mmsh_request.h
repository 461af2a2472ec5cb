#pragma once
// The two requests of an MMS-over-HTTP connection, as lists of lines (the request line first;
// each is logged as it is sent): the player's GET, whose first form asks only for the ASF header
// and whose second streams from a time, and a browser-style GET for streams that local player
// programs serve on loopback ports. Control bytes of the address, host or referrer are written
// as "%XX" (EscapeControlBytes). Pure text building.
#include <cstdint>
#include <string>
#include <vector>

struct TMmshRequestParams {
  std::string SourceURL;  // the task's address (the proxy form requests what follows "://", no login)
  std::string UrlHost;
  std::string UrlPort;  // left out of the Host line when empty or 80
  std::string UrlPath;  // asked for as HttpRequestTarget gives it
  std::string Referer;
  bool UseProxy = false;
  bool HeaderOnlyDone = false;  // false: the header request; true: the streaming request
  bool HaveSegment = false;     // the connection owns a segment
  int64_t SegStart = 0;         // its start, ms
  int32_t AudioQuan = 0;
  int32_t VideoQuan = 0;
};

std::vector<std::string> BuildMmshRequestLines(const TMmshRequestParams& p);
std::vector<std::string> BuildPlainStreamRequestLines(const TMmshRequestParams& p);
// The lines ended by CR LF each, then the empty line.
std::string JoinRequestLines(const std::vector<std::string>& lines);
// Addresses of local players' streams, which get the plain GET (the scheme in any case).
bool IsLoopbackPlayerUrl(const std::string& url);
