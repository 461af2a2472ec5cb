#pragma once
// Reading the lines of an HTTP reply for the download driver: status, sizes, offered file
// names, live lengths and the referrer of a request. Plain functions of the text; the driver's
// header and body-begin handlers (THttpDownload, engine/http_download.h) apply them to the task.
#include <cstdint>
#include <ctime>
#include <string>

// The length icecast announces for every live mount to some players.
inline constexpr int64_t IcecastLiveLength = 221183499;

// What a media check says of a reply that is no streaming media and names none.
inline constexpr const char* CheckTxtNotStreamingMedia = "The URL is not streaming media.";

// A Content-Length line that denotes an endless stream: it holds "2147483647", its value is
// icecast's live length, or the reply already showed itself as ICY (whatever length it states).
bool IsLiveLengthText(const std::string& line, bool icyReply);

// The number in characters 10 to 12 of a status line ("HTTP/1.1 206 ..." gives 206); 0 when
// they are no number.
int32_t HttpStatusOfLine(const std::string& line);

// True for a trimmed, upper-cased status line of a 4xx or 5xx reply.
bool IsHttpErrorStatusLine(const std::string& upperTrimmed);

// The text after the first ":" of a header line, trimmed; empty without ":".
std::string HeaderValueOf(const std::string& line);

// A whole decimal number as reply headers give sizes. False for anything else: empty text,
// other characters, a sign, or a value that does not fit 63 bits.
bool ParseReplySize(const std::string& text, int64_t& value);

// A Content-Range value "bytes first-last/total" (total may be "*", given as -1). False, with
// all three -1, for anything else or a range that is empty or runs past the total.
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total);

// A number where a bad text counts as 0 (status, icy-metaint, keep-alive).
int32_t ReplyIntOrZero(const std::string& text);

// The file name a Content-Disposition line offers: the text after the first "=", trimmed, cut
// before its first ";" and trimmed again. Empty when the line has no "=".
std::string DispositionNameOf(const std::string& line);

// A file name taken from a reply or an address, made safe to put under a folder: cut at "?",
// without \ / : * ? " < > | and ";", read as UTF-8 without control characters (C0, DEL, C1), with
// no ".." left in it, shortened as sqtext::ShortenFileName does, and never hidden
// (WithoutLeadingDots).
// May come back empty (the caller then keeps its own name).
std::string MakeSafeReplyName(const std::string& text);

// The name with "hh-mm-ss-" in front when addTime, then "yyyy-mm-dd-" in front of that when
// addDate (both: "2012-03-04-05-06-07-b.mp3"), then cut as sqtext::FitFileName cuts.
std::string AddTimeDatePrefixes(const std::string& name, const std::tm& now, bool addTime, bool addDate);

// The referrer made from an address: "http://" + host + the folder of its path (without the
// last "/"). Scheme and port are not kept: http://h:81/a/b/c.mp3 gives http://h/a/b.
std::string GetBaseUrl(const std::string& url);

// Extension of a file name with its dot, upper-cased; empty when the name has none.
std::string UpperExtOf(const std::string& name);
