#pragma once
// Local file names made from addresses, and the character filters for names.
#include <string>

#include "tasks/url_parse.h"

// True for the characters that may not stand in a file name: \ / : * ? " < > |
bool IsForbiddenNameChar(char c);

// The address a name is read from: the address as its requests name it (UrlForRequest), so
// without its login and, where no request carries one, without its fragment.
inline std::string UrlForName(const std::string& url) { return UrlForRequest(url); }

// The three name rules below read the address as UrlForName gives it, so a name never holds a
// user, a password or a fragment. The name is read as sqtext::UndeclaredToUtf8 reads it, holds
// no control character (C0, DEL, C1) and is cut as sqtext::FitFileName cuts.

// The general file-name rule for an address: the last segment before the query, cut at "&",
// its escapes decoded (UnescapeNameText) and the characters a name cannot hold removed. An FTP
// address has no query: its last segment is the file the driver fetches, "?", ";" and "&" and
// all, decoded as the driver decodes its path (UnescapeFtpPath), so a file typed with escapes,
// with its bytes or reached through its folder's listing gets one name.
std::string MakeSaveNameFromUrl(const std::string& url);

// File name of a station recording.
std::string MakeRadioNameFromUrl(const std::string& url);

// File-name rule of the stream and FTP drivers: the last path segment with five escapes decoded.
std::string MakeFileNameFromUrlPath(const std::string& url);

// A name made from a title, a reply or an address never begins with "." (such a file is
// hidden): the text without the run of dots, blanks and control bytes it begins with, when that
// run holds a dot (" .38 x" gives "38 x", ".profile" gives "profile", " x" stays). Empty when
// nothing else is left, which the caller treats as an empty name.
std::string WithoutLeadingDots(const std::string& text);

// Every character that may not stand in a file name replaced by repl.
std::string MakeSafeFileName(const std::string& repl, const std::string& text);

// Cut at the first "?", then without the forbidden characters and without ";".
std::string MakeSafeName(const std::string& text);

// Names other chapters know it by.
inline std::string EscapeRtmpUrl(const std::string& url) { return MakeFileNameFromUrlPath(url); }
inline std::string GetUrlFileName(const std::string& url) { return MakeFileNameFromUrlPath(url); }
