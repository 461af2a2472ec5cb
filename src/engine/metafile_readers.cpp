/*
 * Takes stream addresses and titles out of downloaded text files: playlists, station lists, text
 * answers and a video page. The readers walk a file through ForEachLine, whose callback ends the
 * walk by returning false. Markers are mostly searched in an upper- or lower-case copy while
 * values are cut from the original line at the same offsets, so the case conversion must not
 * change any byte positions. The address lists keep file order and use a set against duplicates.
 * For a video page the path runs from the stream map to mirrors and then to one chosen address.
 */
#include "engine/metafile_readers.h"

#include <unistd.h>

#include <unordered_set>
#include <utility>

#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "tasks/outside_sites.h"
#include "tasks/url_parse.h"
#include "engine/reader_text.h"
#include "tasks/system_helpers.h"

using namespace reader_text;

namespace {

constexpr size_t kMaxRefsPerLine = 199;
constexpr size_t kMaxVideoStreams = 100;
constexpr size_t kMaxTitleLength = 250;

bool HasAbsoluteAsxScheme(const std::string& address) {
  static const char* const kSchemes[] = {"MMS://",  "MMST://", "MMSU://", "HTTP://",
                                         "FTP://",  "RTSP://", "PNM://"};
  for (const char* s : kSchemes) {
    if (StartsWithNoCase(address, s)) return true;
  }
  return false;
}

// Relative ASX addresses hang off the host of the address the metafile came from.
std::string JoinToHost(const std::string& sourceUrl, const std::string& address) {
  std::string scheme, host;
  {
    std::string user, password, port, path;
    ParseUrl(sourceUrl, scheme, user, password, host, port, path);
  }
  // Only the host part is used, not the metafile's own folder: "song.asf" and "/song.asf" both
  // become the host followed by "/song.asf".
  std::string joined = scheme + "://" + host;
  if (!StartsWith(address, "/")) joined += "/";
  return joined + address;
}

// Text after the first occurrence of marker (searched in lower), trimmed, up to the next quote.
std::string QuotedAfter(const std::string& line, const std::string& lower, const std::string& marker,
                        bool& found) {
  size_t at = lower.find(marker);
  // Lets the caller tell a missing marker from one with an empty value, as both return an empty
  // string.
  found = at != std::string::npos;
  if (!found) return std::string();
  return UpTo(Trim(From(line, at + marker.size())), '"');
}

std::string CleanTitle(const std::string& s) {
  // Replaced as a unit before the loop, which keeps "&" and ";" and would leave the escape in the
  // title. The loop then drops the characters that Windows forbids in file names.
  std::string t = ReplaceAllNoCase(s, "&amp;quot;", " ");
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    switch (c) {
      case '/': case '\\': case ':': case '?': case '"': case '<': case '>': case '|': case '*':
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Cut to at most n bytes without splitting a UTF-8 sequence.
std::string CutTitle(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // s[end] is the first byte cut off; while it is a continuation byte, the cut moves back. With n
  // = 250 and a three-byte character at 249 to 251, end goes to 249 and the whole character is
  // left out.
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// One parameter of a stream entry: from its name up to the next "&" or the end.
std::string EntryParam(const std::string& entry, const std::string& name) {
  size_t p = entry.find(name);
  if (p == std::string::npos) return std::string();
  size_t e = entry.find('&', p);
  // The result keeps the parameter's name ("itag=22", not "22"), so that ReadStreamEntry can cut
  // the whole piece out of the address.
  return e == std::string::npos ? entry.substr(p) : entry.substr(p, e - p);
}

void ReadStreamEntry(const std::string& entry, std::vector<VideoPageMirror>& mirrors) {
  std::string sig = EntryParam(entry, "sig=");
  std::string itag = EntryParam(entry, "itag=");
  std::string type = EntryParam(entry, "type=");
  std::string fallback = EntryParam(entry, "fallback_host=");
  std::string quality = EntryParam(entry, "quality=");
  size_t u = entry.find("url=");
  if (u == std::string::npos) return;
  std::string address = entry.substr(u + 4);
  // The text after "url=" runs to the end of the entry, so parameters behind it are still in the
  // address and are removed here by their full text; itag and the signature are added again below.
  for (const std::string* p : {&sig, &itag, &type, &fallback, &quality}) {
    address = ReplaceAllNoCase(address, *p, "");
  }
  if (address.empty()) return;
  // From(sig, 4) skips "sig=", so "sig=AB" is appended as "&signature=AB", while itag goes in with
  // its own name.
  address += "&" + itag + "&signature=" + From(sig, 4);
  mirrors.push_back({address, type, quality});
}

void ReadStreamMap(const std::string& line, size_t markerAt, std::vector<VideoPageMirror>& mirrors) {
  std::string s = Trim(From(line, markerAt + std::string("url_encoded_fmt_stream_map").size()));
  size_t colon = s.find(':');
  if (colon == std::string::npos) return;
  s = Trim(From(s, colon + 1));
  size_t quote = s.find('"');
  if (quote == std::string::npos) return;
  std::string map = UpTo(Trim(From(s, quote + 1)), '"');
  map = reader_text::UnescapeUrl(reader_text::UnescapeUrl(map));
  // The page may hold "&" as this six-character JSON escape; left in, EntryParam would not see
  // where a parameter ends.
  map = ReplaceAll(map, "\\u0026", "&");

  size_t eq = map.find('=');
  if (eq == std::string::npos) return;
  // Entries are split at a comma followed by the first parameter's name, since a bare comma may
  // also stand inside a value. "itag=22&url=A,itag=18&url=B" gives the separator ",itag=" and two
  // entries; pos = next + 1 skips just the comma, so the second begins with "itag=18".
  std::string separator = "," + map.substr(0, eq) + "=";
  size_t pos = 0;
  for (size_t n = 0; n < kMaxVideoStreams; ++n) {
    size_t next = map.find(separator, pos);
    if (next == std::string::npos) {
      ReadStreamEntry(map.substr(pos), mirrors);
      break;
    }
    ReadStreamEntry(map.substr(pos, next - pos), mirrors);
    pos = next + 1;
  }
}

std::string ChooseStream(const std::vector<VideoPageMirror>& mirrors) {
  if (mirrors.empty()) return std::string();
  // Quality is the outer loop, so the best one wins wherever it stands in the map. WebM streams
  // are passed over here, but the fallback takes the first mirror of whatever type.
  for (const char* quality : {"hd1080", "hd720", "large", "medium", "small"}) {
    for (const auto& m : mirrors) {
      if (m.MirrorQuality.find(quality) != std::string::npos &&
          m.MirrorType.find("video/webm") == std::string::npos) {
        return m.MirrorURL;
      }
    }
  }
  return mirrors.front().MirrorURL;
}

}  // namespace

FoundUrlsResult ReadAsxRefs(const std::string& localPath, const std::string& sourceUrl) {
  static const char* const kOpeners[] = {
      "<REF HREF=\"",      "<REF HREF = \"",      "<REF HREF =\"",       "<REF HREF= \"",
      "<ENTRYREF HREF=\"", "<ENTRYREF HREF =\"", "<ENTRYREF HREF = \""};
  FoundUrlsResult r;
  std::unordered_set<std::string> seen;
  bool first = true;
  bool asx = false;
  bool read = ForEachLine(localPath, [&](const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty()) return true;
    std::string upper = UpperCase(line);
    if (first) {
      first = false;
      // The first line that is not blank must carry the ASX header; otherwise the walk ends with
      // asx still false and Ok becomes false.
      if (upper.find("<ASX VERSION") == std::string::npos &&
          upper.find(" ASX VERSION") == std::string::npos) {
        return false;
      }
      asx = true;
    }
    std::string opener;
    for (const char* o : kOpeners) {
      if (upper.find(o) != std::string::npos) {
        opener = o;
        break;
      }
    }
    if (opener.empty()) return true;
    size_t pos = 0;
    for (size_t n = 0; n < kMaxRefsPerLine; ++n) {
      size_t at = upper.find(opener, pos);
      if (at == std::string::npos) break;
      size_t start = at + opener.size();
      size_t quote = line.find('"', start);
      if (quote == std::string::npos) break;
      std::string address = line.substr(start, quote - start);
      if (!address.empty()) {
        if (!HasAbsoluteAsxScheme(address)) address = JoinToHost(sourceUrl, address);
        // Compared after the host was added, so a relative and an absolute spelling of one address
        // count once.
        if (seen.insert(address).second) r.FoundUrlList.push_back(address);
      }
      size_t close = line.find("/>", quote + 1);
      if (close == std::string::npos) break;
      // The next search starts behind this element's "/>". In a line with two REF elements, the
      // first pass reads A and moves pos to the second "<", and the next pass reads B.
      pos = close + 2;
    }
    return true;
  });
  r.Ok = read && asx;
  return r;
}

FoundUrlsResult ReadStationList(const std::string& localPath) {
  FoundUrlsResult r;
  if (!RegularFileExists(localPath)) return r;
  std::unordered_set<std::string> seen;
  ForEachLine(localPath, [&](const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty()) return true;
    std::string lower = LowerCase(line);
    bool has_stream = false;
    std::string address = QuotedAfter(line, lower, "\"streamurl\":\"", has_stream);
    if (!has_stream) return true;
    bool has_name = false;
    std::string name = QuotedAfter(line, lower, "\"name\":\"", has_name);
    // Without a name key the name is taken to start at offset 7: a line beginning "key":"Jazz"
    // gives Jazz.
    if (!has_name) name = UpTo(From(line, 7), '"');
    if (!address.empty() && seen.insert(address).second) {
      r.FoundUrlList.push_back(address + "<NAME>" + name);
    }
    return true;
  });
  // Ok means only that the file exists; one without stations gives an empty list and still Ok.
  r.Ok = true;
  return r;
}

bool IsPlsFile(const std::string& localPath) {
  bool pls = false;
  bool read = ForEachLine(localPath, [&](const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty()) return true;
    // The first line that is not blank decides alone: either exactly "[playlist]" in any case, or
    // an http address at its start.
    pls = LowerCase(line) == "[playlist]" || StartsWithNoCase(line, "http://");
    return false;
  });
  return read && pls;
}

std::string TextAnswerAddress(const std::string& line) {
  const size_t at = sqtext::FindNoCase(line, "http://");
  if (at == std::string::npos) return std::string();
  size_t end = at;
  while (end < line.size()) {
    // Unsigned, because bytes of 0x80 and above could be negative as plain char and would then end
    // the address at the "<= ' '" test.
    const unsigned char c = static_cast<unsigned char>(line[end]);
    if (c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>') break;
    ++end;
  }
  // The scheme reads in lower case ("HTTP://" is "http://"); the rest as written.
  return LowerUrlScheme(line.substr(at, end - at));
}

std::vector<std::string> ReadTextAnswerAddresses(const std::string& localPath) {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  ForEachLine(localPath, [&](const std::string& line) {
    std::string address = TextAnswerAddress(line);
    if (address.empty()) return true;
    // A repeated address ends the reading instead of being skipped: A, B, A, C gives A and B.
    if (!seen.insert(address).second) return false;
    found.push_back(std::move(address));
    return true;
  });
  return found;
}

bool IsShoutcastAdminPage(const std::string& localPath) {
  bool found = false;
  bool read = ForEachLine(localPath, [&](const std::string& raw) {
    found = LowerCase(Trim(raw)).find("<title>shoutcast administrator</title>") != std::string::npos;
    // Stopping at the match matters, since the next line would overwrite found.
    return !found;
  });
  return read && found;
}

VideoPageResult ReadVideoPage(const std::string& localPath, const std::string& sourceUrl) {
  VideoPageResult r;
  // Returns before the unlink below, so a file that is not text stays on disk.
  if (!IsTextFile(localPath)) return r;
  std::string source = LowerCase(sourceUrl);
  auto names = [&](const std::string& host) {
    // An empty host has to be excluded, as it would leave just "/" to search for, which nearly
    // every address contains.
    return !host.empty() && source.find(LowerCase(host) + "/") != std::string::npos;
  };
  if (names(VideoSiteHost) || names(VideoShortLinkHost)) {
    bool titled = false;
    ForEachLine(localPath, [&](const std::string& line) {
      std::string lower = LowerCase(line);
      size_t open = lower.find("<title>");
      if (!titled && open != std::string::npos && lower.find("</title>") != std::string::npos) {
        size_t start = open + 7;
        size_t close = lower.find("</title>", start);
        std::string text = close == std::string::npos ? std::string() : line.substr(start, close - start);
        r.PageTitle = CutTitle(CleanTitle(text), kMaxTitleLength);
        titled = true;
      }
      size_t map_at = lower.find("url_encoded_fmt_stream_map");
      if (map_at == std::string::npos) return true;
      const std::string ltr = "dir=\"ltr\">";
      size_t ltr_at = lower.find(ltr);
      // Used only when no title element came up to and including this line.
      if (!titled && ltr_at != std::string::npos) {
        r.PageTitle = CleanTitle(UpTo(From(line, ltr_at + ltr.size()), '<'));
      }
      ReadStreamMap(line, map_at, r.Mirrors);
      // The first line with a stream map ends the walk, so a title further down is not read.
      return false;
    });
  }
  ::unlink(localPath.c_str());
  // For a page of another site there are no mirrors, so the address is empty, though the file has
  // been deleted all the same.
  r.Address = ChooseStream(r.Mirrors);
  return r;
}
