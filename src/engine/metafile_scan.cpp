/*
 * Collects media addresses from the text lines of one downloaded file. Run loads the lines and
 * picks a path: episode and console addresses of the radio service get a rule of their own and
 * then the general rules, a page recognised by its content is read by ScanRadioConsole alone, and
 * other files go straight to the general rules. These choose one LineGroup for the whole file and
 * pass the lines to ScanLine until it returns false. Finds go into found_ and seen_ together, so
 * an address added by an early rule counts as a repeat for a later one.
 */
#include "engine/metafile_scan.h"

#include <unordered_set>

#include "engine/metafile_readers.h"
#include "tasks/outside_sites.h"
#include "tasks/url_parse.h"
#include "engine/reader_text.h"

using namespace reader_text;

namespace {

enum class LineGroup { WindowsMedia, Asp, M3u, Pls, RealPix, RealMedia, Smil, Other };

bool OneOf(const std::string& s, std::initializer_list<const char*> set) {
  for (const char* e : set) {
    if (s == e) return true;
  }
  return false;
}

bool StartsWithAny(const std::string& s, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes) {
    if (StartsWith(s, p)) return true;
  }
  return false;
}

bool HasSixScheme(const std::string& address) {
  return StartsWithAny(UpperCase(address), {"HTTP://", "MMS://", "MMST://", "MMSU://", "RTSP://", "PNM://"});
}

// Keeps the dot, as GroupOf compares with it: "list.old.m3u" gives ".M3U". A name without a dot
// gives an empty string, which is in none of the extension lists.
std::string UpperExtension(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : UpperCase(fileName.substr(dot));
}

// Text between the first quote at or after pos and the next one; empty when either is missing.
std::string Quoted(const std::string& line, size_t pos, char quote = '"') {
  size_t open = line.find(quote, pos);
  if (open == std::string::npos) return std::string();
  size_t close = line.find(quote, open + 1);
  if (close == std::string::npos) return std::string();
  return line.substr(open + 1, close - open - 1);
}

// Characters right after the marker up to the next closing quote; empty when it is missing.
std::string AfterMarker(const std::string& line, size_t markerEnd, char quote) {
  size_t close = line.find(quote, markerEnd);
  if (close == std::string::npos) return std::string();
  return line.substr(markerEnd, close - markerEnd);
}

// Holds the input by reference, so the input must outlive the scan. One object serves one Run:
// found_ is moved out at the end while seen_ keeps its entries.
class LineScan {
 public:
  explicit LineScan(const MetafileScanInput& in) : in_(in) {
    size_t slash = in.SourceURL.rfind('/');
    if (slash != std::string::npos) base_ = in.SourceURL.substr(0, slash + 1);
  }

  MetafileScanResult Run() {
    MetafileScanResult r;
    std::vector<std::string> lines;
    if (!ReadTextLines(in_.LocalPath, lines)) return r;
    r.Loaded = true;
    if (IsRadioServicePage()) {
      for (const auto& line : lines) {
        bool names_metafile = line.find("metafile:") != std::string::npos ||
                              line.find("real:") != std::string::npos;
        if (names_metafile && line.find(".ram") != std::string::npos) {
          // Only the first fitting line is used, even when it holds no quoted text. It runs before
          // the general scan, so its address leads the list.
          AddUnchecked(Quoted(line, 0));
          break;
        }
      }
      ScanGeneral(lines);
    } else if (!ScanRadioConsole(lines)) {
      ScanGeneral(lines);
    }
    r.FoundUrlList = std::move(found_);
    return r;
  }

 private:
  std::string Absolute(const std::string& address) const { return base_ + address; }

  // Takes an address; false when it was seen before, which ends the scan.
  bool Accept(const std::string& address) {
    // Empty means the rule found nothing usable on this line; true lets the scan go on.
    if (address.empty()) return true;
    if (seen_.count(address) != 0) return false;
    AddUnchecked(address);
    return true;
  }

  void AddUnchecked(const std::string& address) {
    if (address.empty()) return;
    found_.push_back(address);
    seen_.insert(address);
  }

  bool IsRadioServicePage() const {
    std::string host = LowerCase(RadioServiceHost);
    // With an empty host the searches below would match the path alone, on whatever site it stood.
    if (host.empty()) return false;
    for (const std::string& url : {LowerCase(in_.SourceURL), LowerCase(in_.RedirectURL)}) {
      if (url.find(host + "/iplayer/episode/") != std::string::npos ||
          url.find(host + "/iplayer/console/") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The radio service's console page: its stream variables name RealMedia metafiles.
  // True when the page was recognised (the general rules are then skipped).
  bool ScanRadioConsole(const std::vector<std::string>& lines) {
    // The title and the variable may stand on different lines, so the whole page is checked before
    // any address is taken.
    bool titled = false, streams = false;
    for (const auto& line : lines) {
      std::string lower = LowerCase(line);
      titled = titled || lower.find("<title>bbc iplayer - radio") != std::string::npos;
      streams = streams || lower.find("var audiostream") != std::string::npos;
    }
    std::string web = RadioServiceWebAddress;
    if (!titled || !streams || web.empty()) return false;
    for (const auto& line : lines) {
      if (LowerCase(line).find("var audiostream") == std::string::npos) continue;
      std::string address = Quoted(line, 0);
      if (address.empty()) continue;
      // Both "/a/b" and "a/b" become web + "/a/b.rpm".
      AddUnchecked(StartsWith(address, "/") ? web + address + ".rpm" : web + "/" + address + ".rpm");
    }
    // True even when no variable held a quoted value: the page is recognised all the same and the
    // list stays empty.
    return true;
  }

  LineGroup GroupOf() const {
    std::string ext = UpperExtension(in_.FileName);
    if (OneOf(ext, {".ASX", ".ASXX", ".WAX", ".WMX", ".WVX", ".WMV", ".WMA", ".ASF"})) {
      return LineGroup::WindowsMedia;
    }
    if (ext == ".ASP") return LineGroup::Asp;
    if (ext == ".M3U" || IsPlsFile(in_.LocalPath)) return LineGroup::M3u;
    if (ext == ".PLS") return LineGroup::Pls;
    if (ext == ".RP") return LineGroup::RealPix;
    if (OneOf(ext, {".RM", ".RA", ".RAM", ".RAMX", ".MP3", ".RPM"})) return LineGroup::RealMedia;
    if (OneOf(ext, {".SMIL", ".SMI", ".MOV", ".QTL"})) return LineGroup::Smil;
    return LineGroup::Other;
  }

  void ScanGeneral(const std::vector<std::string>& lines) {
    LineGroup group = GroupOf();
    for (const auto& line : lines) {
      if (!ScanLine(group, line)) return;
    }
  }

  // "REF1=" lines: the text from the sixth character, only with one of the six schemes.
  bool Ref1Line(const std::string& line) {
    std::string address = From(line, 5);
    return HasSixScheme(address) ? Accept(address) : true;
  }

  // Returns true to go on, whether or not the line held an address. Matches are found in the upper
  // or lower copy but cut from line, so the case conversion must keep every character at its
  // index.
  bool ScanLine(LineGroup group, const std::string& line) {
    std::string upper = UpperCase(line);
    std::string lower = LowerCase(line);
    switch (group) {
      case LineGroup::WindowsMedia: {
        if (StartsWithAny(upper, {"HTTP://", "MMS://", "MMST://", "MMSU://"})) return Accept(line);
        // This also matches inside "ENTRYREF HREF". The 8 skips the marker, so Quoted takes the
        // value behind it: Ref href="v/a.wmv" gives v/a.wmv, which has no scheme and is joined to
        // base_.
        size_t ref = upper.find("REF HREF");
        if (ref != std::string::npos) {
          std::string address = Quoted(line, ref + 8);
          if (address.empty()) return true;
          return Accept(HasSixScheme(address) ? address : Absolute(address));
        }
        if (upper.find("REF1=") != std::string::npos) return Ref1Line(line);
        return true;
      }
      case LineGroup::Asp:
        if (upper.find("REF HREF") != std::string::npos) return Accept(Quoted(line, 0));
        return true;
      case LineGroup::M3u: {
        for (const char* scheme : {"http://", "mms://", "rtsp://"}) {
          size_t at = lower.find(scheme);
          if (at == std::string::npos) continue;
          std::string address = From(line, at);
          size_t quote = address.find('"');
          if (quote != std::string::npos) address.resize(quote);
          return Accept(address);
        }
        size_t ftp = lower.find("ftp://");
        if (ftp != std::string::npos) return Accept(From(line, ftp));
        return true;
      }
      case LineGroup::Pls: {
        if (!StartsWith(lower, "file")) return true;
        bool has_scheme = false;
        for (const char* s : {"http://", "ftp://", "mms://", "mmst://", "mmsu://", "rtsp://", "pnm://"}) {
          has_scheme = has_scheme || lower.find(s) != std::string::npos;
        }
        size_t eq = line.find('=');
        if (!has_scheme || eq == std::string::npos) return true;
        return Accept(From(line, eq + 1));
      }
      case LineGroup::RealPix: {
        size_t at = lower.find("name=\"");
        if (at == std::string::npos) return true;
        std::string address = AfterMarker(line, at + 6, '"');
        if (address.empty()) return true;
        return Accept(GetUrlProtocolKind(address) == -1 ? Absolute(address) : address);
      }
      case LineGroup::RealMedia: {
        if (StartsWithAny(UpperCase(Trim(line)), {"HTTP://", "RTSP://", "PNM://"})) return Accept(line);
        for (const char* scheme : {"http://", "ftp://", "rtsp://"}) {
          size_t at = lower.find(scheme);
          if (at != std::string::npos) return Accept(From(line, at));
        }
        return true;
      }
      case LineGroup::Smil:
        return SmilLine(line, lower);
      case LineGroup::Other: {
        if (upper.find("REF1=") != std::string::npos) return Ref1Line(line);
        size_t ref = lower.find("ref href");
        if (ref != std::string::npos) return Accept(Quoted(line, ref + 8));
        const std::string& type = in_.ContentType;
        bool listed_type = false;
        // A bare address in a file of no known group counts only with one of these content types.
        // The search is for a substring, so a type followed by parameters still fits.
        for (const char* t : {"audio/x-pn-realaudio", "video/x-ms-asf", "video/x-ms-wmx", "video/x-ms-wmv"}) {
          listed_type = listed_type || type.find(t) != std::string::npos;
        }
        if (listed_type && HasSixScheme(Trim(line))) return Accept(line);
        return true;
      }
    }
    return true;
  }

  bool SmilLine(const std::string& line, const std::string& lower) {
    std::string trimmed = Trim(line);
    if (StartsWithAny(UpperCase(trimmed), {"HTTP://", "RTSP://"})) return Accept(trimmed);
    auto resolve = [&](const std::string& a) { return GetUrlProtocolKind(a) == -1 ? Absolute(a) : a; };
    const std::string video = "video src='";
    size_t v = lower.find(video);
    if (v != std::string::npos) {
      std::string address = AfterMarker(line, v + video.size(), '\'');
      return address.empty() ? true : Accept(resolve(address));
    }
    static const struct {
      const char* marker;
      char quote;
    } kSources[] = {{"audio src='", '\''}, {"<embed src=\"", '"'}, {"src=\"", '"'}};
    // The first marker present on the line decides and the rest are not tried. The plain src
    // marker also lies inside the embed one, so it has to come last.
    for (const auto& src : kSources) {
      std::string marker = src.marker;
      if (lower.find(marker) == std::string::npos) continue;
      size_t pos = 0;
      size_t at;
      while ((at = lower.find(marker, pos)) != std::string::npos) {
        size_t start = at + marker.size();
        size_t close = line.find(src.quote, start);
        if (close == std::string::npos) break;
        std::string address = line.substr(start, close - start);
        // Moving behind the closing quote before the empty check keeps the continue below from
        // finding the same marker again.
        pos = close + 1;
        if (address.empty()) continue;
        address = resolve(address);
        // A repeat is passed over and the line goes on: sources "a.rm", "a.rm", "b.rm" add two
        // addresses.
        if (seen_.count(address) == 0) AddUnchecked(address);
      }
      return true;
    }
    return true;
  }

  const MetafileScanInput& in_;
  std::string base_;
  std::vector<std::string> found_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

MetafileScanResult ScanMetafileLines(const MetafileScanInput& in) { return LineScan(in).Run(); }
