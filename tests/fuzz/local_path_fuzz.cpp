#include <cstdint>
#include <cstdlib>
#include <string>

#include "actions/add_task.h"
#include "engine/ftp_listing.h"
#include "name_check.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"
#include "tasks/local_names.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

namespace {

// A name from the address: UTF-8, no separator, no control character (C0, DEL, C1), never
// hidden ("." or ".." or any other name beginning with "."), and it fits a file name.
void CheckName(const std::string& name) {
  if (!IsKeepableName(name)) std::abort();
}

// The path stays inside the save folder: it starts with it and no step is "..".
void CheckPath(const std::string& folder, const std::string& path) {
  if (path.compare(0, folder.size(), folder) != 0) std::abort();
  size_t from = folder.size();
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    const std::string step = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (step == "..") std::abort();
    for (char c : step)
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
}

// A site sub-folder: UTF-8, no control character (C0, DEL, C1), each folder fitting a file name.
void CheckFolder(const std::string& folder) {
  if (!sqtext::IsValidUtf8(folder)) std::abort();
  size_t from = 0;
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      if (i - from > sqtext::kMaxFileNameBytes) std::abort();
      from = i + 1;
    } else if (sqtext::ControlCharLen(folder, i) > 0) {
      std::abort();
    }
  }
}

size_t ControlBytes(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  return n;
}

}  // namespace

// An address (typed, pasted, from a page or a redirect), as it stands and as the add paths
// store it, to the task's local path, with and without the site sub-folder; its FTP path; and
// an FTP folder's local folder, listed or typed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string given(reinterpret_cast<const char*>(data), size);
  static const std::string folder = "/save/";
  for (const std::string& url : {given, NormalizeUrlEscapes(given)}) {
    for (const std::string& name :
         {MakeSaveNameFromUrl(url), MakeRadioNameFromUrl(url), MakeFileNameFromUrlPath(url)}) {
      CheckName(name);
      CheckPath(folder, ComposeLocalPath(folder, false, url, name));
      CheckPath(folder, ComposeLocalPath(folder, true, url, name));
    }
    CheckFolder(MakeSiteSubFolder(url));
    // Names are made from the address without its login, as the same address without one is,
    // and an address whose requests never carry a fragment is named as if a fragment were added.
    auto sameNames = [](const std::string& a, const std::string& b) {
      return MakeSaveNameFromUrl(a) == MakeSaveNameFromUrl(b) && MakeRadioNameFromUrl(a) == MakeRadioNameFromUrl(b) &&
             MakeFileNameFromUrlPath(a) == MakeFileNameFromUrlPath(b) && MakeSiteSubFolder(a) == MakeSiteSubFolder(b);
    };
    if (!sameNames(url, UrlWithoutLogin(url)) || !sameNames(url, UrlForName(url))) std::abort();
    if ((sqtext::StartsWithNoCase(url, "http://") || sqtext::StartsWithNoCase(url, "mms://") ||
         sqtext::StartsWithNoCase(url, "rtsp://")) &&
        !sameNames(url, url + "#frag/x.mp3"))
      std::abort();
  }
  // An FTP folder listed (its child's address), typed with its bytes, typed with every byte
  // above ASCII and every blank escaped, or with every byte escaped in either case, is one local
  // folder; a file so listed or typed gets one local name, "?", "#", ";" and "&" and all.
  if (!given.empty() && given.find_first_of("/%") == std::string::npos && ControlBytes(given) == 0) {
    auto escape = [&](const char* hex, bool all) {
      std::string out;
      for (const unsigned char c : given) {
        if (all || c >= 0x80 || c == ' ')
          out += std::string{'%', hex[c >> 4], hex[c & 15]};
        else
          out += static_cast<char>(c);
      }
      return out;
    };
    const std::string step = FtpListingNameStep(given);
    const std::string listedFolder = MakeSiteSubFolder("ftp://h/" + step + "/f");
    const std::string listedName = MakeSaveNameFromUrl("ftp://h/d/" + step);
    for (const std::string& typed : {given, escape("0123456789ABCDEF", false), escape("0123456789ABCDEF", true),
                                     escape("0123456789abcdef", true)}) {
      if (MakeSiteSubFolder("ftp://h/" + typed + "/f") != listedFolder) std::abort();
      if (MakeSaveNameFromUrl("ftp://h/d/" + typed) != listedName) std::abort();
    }
  }
  // An FTP path has no query, parameters or fragment: "?", "#", ";" and "&" in it name the file
  // as their escapes do, so what follows them stays in the name.
  if (sqtext::StartsWithNoCase(given, "ftp://")) {
    const size_t path = given.find('/', 6);
    if (path != std::string::npos) {
      std::string escaped = given.substr(0, path);
      for (const char c : given.substr(path)) {
        const char* code = c == '?' ? "%3F" : c == '#' ? "%23" : c == ';' ? "%3B" : c == '&' ? "%26" : nullptr;
        escaped += code != nullptr ? std::string(code) : std::string(1, c);
      }
      if (MakeSaveNameFromUrl(given) != MakeSaveNameFromUrl(escaped)) std::abort();
    }
  }
  // Decoding never makes a control byte of an escape: an FTP command never carries one; nor
  // does the login of an address, stored either way, decoded as the drivers send it.
  if (ControlBytes(UnescapeFtpPath(given)) > ControlBytes(given)) std::abort();
  for (const std::string& url : {given, NormalizeUrlEscapes(given)}) {
    std::string scheme, user, password, host, port, path;
    ParseUrl(url, scheme, user, password, host, port, path);
    if (ControlBytes(UnescapeUrlLogin(user)) + ControlBytes(UnescapeUrlLogin(password)) > ControlBytes(given))
      std::abort();
  }
  // Any login written into an address (a redirect's) splits and decodes back to itself, also once
  // the address is stored.
  {
    const std::string user = given.substr(0, given.size() / 2), pass = given.substr(given.size() / 2);
    const std::string written = "http://" + EscapeUrlLogin(user) + ":" + EscapeUrlLogin(pass) + "@h:81/f?q";
    for (const std::string& url : {written, NormalizeUrlEscapes(written)}) {
      std::string scheme, u, w, host, port, path;
      ParseUrl(url, scheme, u, w, host, port, path);
      if (UnescapeUrlLogin(u) != user || UnescapeUrlLogin(w) != pass || host != "h" || port != "81" || path != "/f?q")
        std::abort();
    }
  }
  // The scheme in lower case changes nothing after the first "://", nor how the address splits.
  const std::string lowered = LowerUrlScheme(given);
  const size_t sep = given.find("://");
  if (lowered.size() != given.size() || !sqtext::EqualNoCase(lowered, given)) std::abort();
  if (sep == std::string::npos ? lowered != given : lowered.compare(sep, std::string::npos, given, sep) != 0)
    std::abort();
  if (LowerUrlScheme(lowered) != lowered) std::abort();
  std::string s1, u1, w1, h1, p1, path1, s2, u2, w2, h2, p2, path2;
  ParseUrl(given, s1, u1, w1, h1, p1, path1);
  ParseUrl(lowered, s2, u2, w2, h2, p2, path2);
  if (s1 != s2 || u1 != u2 || w1 != w2 || h1 != h2 || p1 != p2 || path1 != path2) std::abort();
  return 0;
}
