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

// The readers' own unescape: every "%" takes the next two characters as hexadecimal digits
// (0 when they are not, unlike the task model's UnescapeUrl, which keeps such a "%" as it
// stands), "+" becomes a blank.
std::string UnescapeUrl(const std::string& s);

}  // namespace reader_text
