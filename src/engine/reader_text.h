#pragma once
// Text helpers shared by the metafile, playlist, page and feed readers.
// Positions are 0-based; every cut past the end gives an empty text.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reader_text {

// Calls fn for each line of the file (split at LF, CR LF or a lone CR, without the break),
// until fn returns false. False when the file cannot be opened or a read fails.
bool ForEachLine(const std::string& path, const std::function<bool(const std::string&)>& fn);
// All lines of the file; false when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

bool FileExists(const std::string& path);
// True when the file exists and holds no byte below 32 other than TAB, LF, CR and 0x1A.
bool IsTextFile(const std::string& path);

// Drops every byte up to blank (space and control bytes) from both ends.
std::string Trim(const std::string& s);
std::string UpperCase(std::string s);
std::string LowerCase(std::string s);
bool StartsWith(const std::string& s, const std::string& prefix);
bool StartsWithNoCase(const std::string& s, const std::string& prefix);
// s from pos on; empty when pos is past the end.
std::string From(const std::string& s, size_t pos);
// Text before the first `stop` in s; empty when s holds no `stop`.
std::string UpTo(const std::string& s, char stop);
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to);
std::string ReplaceAllNoCase(const std::string& s, const std::string& from, const std::string& to);

// Protocol number of an address by its scheme: 0 http, 1 ftp, 2 mms family, 5 rtsp/pnm,
// 7 rtmp family, -1 anything else.
int32_t GetUrlProtocolKind(const std::string& url);

// Scheme (as written) and host (without user and port) of an absolute address.
void SplitUrlSchemeHost(const std::string& url, std::string& scheme, std::string& host);

// Every "%" takes the next two characters as hexadecimal digits (0 when they are not),
// "+" becomes a blank.
std::string UnescapeUrl(const std::string& s);
int64_t HexToInt64(const std::string& s);

}  // namespace reader_text
