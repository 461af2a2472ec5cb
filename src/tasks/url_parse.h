#pragma once
// Address splitting and classification by scheme, site and extension.
#include <cstdint>
#include <string>

#include "tasks/outside_sites.h"

// Protocol number of an address by its scheme (GetUrlProtocolKind).
enum UrlProtocolValues : int32_t {
  prUnknown = -1,
  prHttp = 0,
  prFtp = 1,
  prMms = 2,
  prRtsp = 5,
  prRtmp = 7,
};

// Second numbering of schemes, used by the HTTP driver's redirect check (GetUrlPrefixKind).
enum UrlPrefixValues : int32_t {
  upOther = 0,
  upHttp = 1,
  upFtp = 2,
  upMmst = 3,
  upMmsu = 4,
  upMms = 5,
  upRtsp = 6,
  upPnm = 7,
};

// The stream-kind list's item texts, by StreamKindValues (tasks/task_record.h).
extern const char* const StreamKindTexts[7];

// Shown by callers that refuse an address of unknown protocol.
inline constexpr const char* UrlProtocolErrorText =
    "URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM";


// Splits an address. On entry path holds the path of the document the address was found in
// (used for addresses beginning "./" or "../"); on return every output holds its part, a scheme
// name in lower case. The login is the text before the last "@" ahead of the first "/" or "?"
// ("#" in a password and all, sqtext::UrlAuthorityAt); the host part follows it and ends at the
// first "/", "?" or "#"; the path is the rest as written (a query without a path is the path
// "?x=1", a fragment without one the path "#top"). The login keeps its escapes.
void ParseUrl(const std::string& url, std::string& scheme, std::string& user, std::string& password,
              std::string& host, std::string& port, std::string& path);

// The address with its scheme in lower case ("HTTP://h/A" reads as "http://h/A"): the text before
// its first "://" when that is a scheme name (a letter, then letters, digits, "+", "-" or ".").
// Login, host, path and query keep their case; an address without a scheme name as it stands.
std::string LowerUrlScheme(const std::string& url);

// The address without the user part of its host ("user:password@", as ParseUrl finds it): what
// copied addresses carry. An address without "://" as it stands.
std::string UrlWithoutLogin(const std::string& url);

// A request's path (and query) without its fragment: the text before the first "#". An escaped
// "#" ("%23") is a character of the path and stays.
std::string PathWithoutFragment(const std::string& path);

// The address as its requests name it: without its login and, for the schemes whose requests
// never carry one (http, https, mms, mmst, mmsu, mmsh, rtsp, pnm), without its fragment (from
// the first "#" after the host, PathWithoutFragment). The login is what stands before the last
// "@" ahead of the path or query, so a "#" written in a password is part of it and no part of
// it is sent. An FTP path is the server's file name "#" and all, and an RTMP play path is sent
// whole, so those keep it; text without "://" comes back as it is.
std::string UrlForRequest(const std::string& url);

// True when no request can ask for the address as it stands: it holds a control byte (below
// 0x20, or 0x7F) and its family sends it with no escapes (ftp, and rtmp, rtmpt, rtmpe: an FTP
// command, or an RTMP connect's application and play path, would carry the byte itself). A
// start refuses such an address; the other families send such a byte as "%XX".
bool IsUnsendableAddress(const std::string& url);

int32_t GetUrlProtocolKind(const std::string& url);
int32_t GetUrlPrefixKind(const std::string& text);
uint8_t GetUrlStreamKind(const std::string& url);

// True for an RTMP address (rtmp://, rtmpt://, rtmpe://, any case) that holds "<playpath>": only
// such an address carries decorations; in any other "<playpath>" is a part of its name.
bool HasRtmpDecoration(const std::string& url);

// Play path of a decorated RTMP address: the text between "<playpath>" and "<swfUrl>", or after
// "<playpath>" to the end when there is no "<swfUrl>"; found is false without a decoration.
std::string RtmpPlayPathText(const std::string& url, bool& found);

// Chooses the protocol of a stream task's next connection attempt from its protocol order and
// mask (Windows Media or RealMedia), stores it in CurrentProtocol and returns it; 0 for task
// numbers below 1 and kinds without a choice. A task with a confirmed protocol keeps it.
// An order position that is not a digit is passed over.
uint8_t SelectNextStreamProtocol(int32_t taskNo);

// Same host and scheme, ignoring case.
bool IsSameHostUrl(const std::string& url1, const std::string& url2);

// Site sub-folder of an address: host and directory path, "/"-separated, with a trailing "/"
// unless empty, read without login and fragment as names are (UrlForName). The folders' escapes
// are decoded as a file name's are (UnescapeNameText), an FTP address's as the driver decodes its
// path (UnescapeFtpPath); each folder is then read as names are (UTF-8 as it stands, other bytes
// as Windows-1252), so "caf\xE9 dir" and "caf%E9 dir" of an FTP address are both "café dir".
std::string MakeSiteSubFolder(const std::string& url);

// Names other chapters know it by.
inline std::string StripRtmpDecoration(const std::string& url) { return MakeSiteSubFolder(url); }
inline std::string GetUrlSubFolder(const std::string& url) { return MakeSiteSubFolder(url); }
