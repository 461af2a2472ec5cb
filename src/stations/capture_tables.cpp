#include "stations/capture_tables.h"

#include <fstream>

#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/system_paths.h"
#include "tasks/local_names.h"
#include "tasks/options.h"

using sqtext::EqualNoCase;
using sqtext::HasControlByte;
using sqtext::LowerCase;
using sqtext::Trim;

TIgnoreWebsites IgnoreWebsites;

namespace {

std::mutex g_tables;  // the four tables below
std::array<TContectTypeInfo, ContectTypeInfoQuan> g_types;
std::array<TNoNeedFileType, NoNeedFileTypeQuan> g_no_need;
std::array<TAllowFileType, AllowFileTypeQuan> g_allow;
std::array<std::string, IgnoredHostQuan> g_ignored_hosts;

const TContectTypeInfo kContentTypes[ContectTypeInfoQuan] = {
    {"application/download", "avi", 0},
    {"application/flv", "flv", 0},
    {"application/octet-stream", "mp3", 0},
    {"application/qmx", "qmx", 0},
    {"application/sdp", "mp3", 0},
    {"application/smil", "smil", 0},
    {"application/vnd.rn-realmedia", "ra", 0},
    {"application/x-amf", "asf", 0},
    {"application/x-fcs", "flv", 0},
    {"application/x-mms-framed", "asf", 0},
    {"application/x-octet-stream", "mp3", 0},
    {"application/x-pn-realaudio", "ra", 0},
    {"application/x-pn-realmedia", "rm", 0},
    {"application/x-rhapsodycontent", "mp3", 0},
    {"video/x-ms-wvx", "wvx", 0},
    {"audio/mp3", "mp3", 1},
    {"audio/mp4", "mp4", 1},
    {"audio/mp4a-latm", "m4a", 0},
    {"audio/mpeg", "mp3", 1},
    {"audio/mpeg3", "mp3", 1},
    {"audio/vnd.rn-realaudio", "ra", 0},
    {"audio/x-mpeg", "mp3", 0},
    {"audio/x-ms-wma", "wma", 0},
    {"audio/x-pn-realaudio", "ra", 0},
    {"audio/x-pn-realaudio-plugin", "ra", 0},
    {"flv-application/octet-stream", "flv", 0},
    {"misc/ultravox", "ultravox", 0},
    {"rhapsody/rad", "rad", 0},
    {"rtmp", "flv", 0},
    {"video/3gpp", "3gp", 0},
    {"video/divx", "divx", 0},
    {"video/x-flv", "flv", 1},
    {"video/flv", "flv", 1},
    {"video/mp4", "mp4", 1},
    {"video/mpeg", "mpeg", 1},
    {"video/quicktime", "mov", 0},
    {"video/vnd.divx", "divx", 0},
    {"video/vnd.rn-realvideo", "rv", 0},
    {"video/x-flash-video", "flv", 0},
    {"video/flash", "flv", 0},
    {"video/x-m4v", "m4v", 1},
    {"video/x-ms-asf", "asf", 1},
    {"video/x-ms-flv", "flv", 1},
    {"video/x-msvideo", "avi", 0},
    {"video/x-ms-video", "avi", 0},
    {"video/x-ms-wma", "wma", 1},
    {"video/x-ms-wmv", "wmv", 1},
    {"video/x-ms-wmx", "wmx", 0},
    {"application/smil;charset=utf-8", "smil", 0},
    {"ICY", ".mp3", 1},
};

const char* const kNoNeed[] = {
    ".htm", ".shtm", ".shtml", ".html", ".hta", ".htc", ".stm", ".ssi", ".js", ".as", ".asc",
    ".asr", ".xml", ".xsl", ".xsd", ".dtd", ".xslt", ".lbi", ".dwt", ".asp", ".aspx", ".ascx",
    ".asmx", ".config", ".cs", ".css", ".inc", ".vb", ".cfm", ".cfml", ".cfc", ".txt", ".ini",
    ".php3", ".php4", ".jsp", ".jst", ".jsf", ".java", ".vbs", ".wml", ".ico", ".jpg", ".gif",
    ".bmp", ".jpeg", ".jpe", ".tif", ".tiff", ".png", ".php", ".dll", ".ocx", ".ashx", ".axd",
    ".cab", ".rss", ".sst", ".json", ".crl", ".sjson", ".jhtml", ".exe", ".jsz", ".cur", ".cssz",
};
static_assert(std::size(kNoNeed) == 66);

const char* const kAllow[] = {
    ".flv", ".f4v", ".hlv", ".mov", ".qt", ".mp4", ".m4v", ".m4p", ".m4b", ".mpeg4", ".dat",
    ".m1v", ".m2p", ".m2ts", ".m2v", ".mp2v", ".mpe", ".mpeg", ".mpg", ".mpv2", ".pss", ".pva",
    ".ram", ".rm", ".rmvb", ".rp", ".rpm", ".rt", ".smi", ".smil", ".asf", ".avi", ".wm", ".wmp",
    ".wmv", ".3g2", ".3gp", ".3gp2", ".3gpp", ".vob", ".amv", ".bik", ".csf", ".divx", ".evo",
    ".ivm", ".mkv", ".mod", ".mts", ".ogm", ".pmp", ".scm", ".tod", ".vp6", ".aac", ".ac3",
    ".amr", ".ape", ".cda", ".dts", ".flac", ".m1a", ".m2a", ".m4a", ".mid", ".midi", ".mka",
    ".mp2", ".mp3", ".mpa", ".ogg", ".ra", ".tta", ".wav", ".wma", ".wv", ".asx", ".cue", ".kpl",
    ".m3u", ".pls", ".qpl", ".smpl", ".fla",
};
static_assert(std::size(kAllow) == 84);

const char* const kAdvertisingHosts[] = {"doubleclick.net", "googlesyndication.com",
                                         "googleadservices.com"};

// A host name is at most 253 characters; a longer line is no host.
constexpr size_t kMaxHostText = 253;

std::string ExtensionOfName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Rewrites a whole table: the given texts first, every other slot empty.
template <size_t Slots, size_t N>
void FillSlots(std::array<std::string, Slots>& table, const char* const (&texts)[N]) {
  static_assert(N <= Slots);
  std::lock_guard<std::mutex> g(g_tables);
  table.fill({});
  for (size_t i = 0; i < N; ++i) table[i] = texts[i];
}

}  // namespace

void FillContentTypeTable() {
  std::lock_guard<std::mutex> g(g_tables);
  for (size_t i = 0; i < ContectTypeInfoQuan; ++i) g_types[i] = kContentTypes[i];
}

void FillNoNeedFileTypes() { FillSlots(g_no_need, kNoNeed); }

void FillAllowFileTypes() { FillSlots(g_allow, kAllow); }

void FillIgnoredHosts() { FillSlots(g_ignored_hosts, kAdvertisingHosts); }

void SetAllowSwfSlot() {
  std::lock_guard<std::mutex> g(g_tables);
  g_allow[AllowFileTypeQuan - 1] = AllowRipswf.load() == 1 ? ".swf" : "";
}

void FillCaptureTables() {
  FillContentTypeTable();
  FillNoNeedFileTypes();
  FillAllowFileTypes();
  FillIgnoredHosts();
  SetAllowSwfSlot();
  LoadIgnoredWebsites();
}

void ClearCaptureTables() {
  std::lock_guard<std::mutex> g(g_tables);
  g_types.fill({});
  g_no_need.fill({});
  g_allow.fill({});
  g_ignored_hosts.fill({});
}

std::array<TContectTypeInfo, ContectTypeInfoQuan> ContectTypeInfos() {
  std::lock_guard<std::mutex> g(g_tables);
  return g_types;
}

std::array<TNoNeedFileType, NoNeedFileTypeQuan> NoNeedFileTypes() {
  std::lock_guard<std::mutex> g(g_tables);
  return g_no_need;
}

std::array<TAllowFileType, AllowFileTypeQuan> AllowFileTypes() {
  std::lock_guard<std::mutex> g(g_tables);
  return g_allow;
}

std::array<std::string, IgnoredHostQuan> IgnoredHosts() {
  std::lock_guard<std::mutex> g(g_tables);
  return g_ignored_hosts;
}

bool IsNeededFileType(const std::string& ext) {
  if (ext.empty()) return true;
  std::lock_guard<std::mutex> g(g_tables);
  for (const std::string& slot : g_no_need)
    if (EqualNoCase(slot, ext)) return false;
  return true;
}

bool IsNeededFileExt(const std::string& ext) { return !ext.empty() && IsNeededFileType(ext); }

namespace {

// The first row of that type (case-blind), or none; with g_tables held.
const TContectTypeInfo* TypeRowLocked(const std::string& contentType) {
  if (contentType.empty()) return nullptr;
  for (const TContectTypeInfo& row : g_types)
    if (!row.ContentType.empty() && EqualNoCase(row.ContentType, contentType)) return &row;
  return nullptr;
}

}  // namespace

bool IsKnownContentType(const std::string& contentType) {
  std::lock_guard<std::mutex> g(g_tables);
  return TypeRowLocked(contentType) != nullptr;
}

uint8_t GetContentTypeFlag(const std::string& contentType) {
  std::lock_guard<std::mutex> g(g_tables);
  const TContectTypeInfo* row = TypeRowLocked(contentType);
  return row != nullptr ? row->StreamFlag : 0;
}

CaptureJudgement JudgeCapturedRequest(const std::string& url, const std::string& contentType,
                                      const std::string& name) {
  const std::string urlExt = LowerCase(ExtensionOfName(MakeSaveNameFromUrl(url)));
  const std::string nameExt = name.empty() ? std::string() : LowerCase(ExtensionOfName(MakeSaveNameFromUrl(name)));
  bool wanted = IsNeededFileType(urlExt);
  if (!wanted || urlExt.empty()) wanted = IsKnownContentType(contentType);
  if (!wanted && !name.empty()) wanted = IsNeededFileExt(nameExt);
  if (!wanted) return CaptureJudgement::NotWanted;
  const std::string keep = LowerCase(RipAutoFileExt.Get());
  const bool accepted = (!urlExt.empty() && keep.find(urlExt + " ") != std::string::npos) ||
                        GetContentTypeFlag(contentType) == 1 ||
                        (!nameExt.empty() && keep.find(nameExt + " ") != std::string::npos);
  return accepted ? CaptureJudgement::Accepted : CaptureJudgement::NotAccepted;
}

bool TIgnoreWebsites::Add(const std::string& host) {
  const std::string h = Trim(host);
  if (h.empty() || h.size() > kMaxHostText || HasControlByte(h)) return false;
  std::lock_guard<std::mutex> g(lock_);
  if (hosts_.size() >= MaxIgnoredWebsites) return false;
  for (const std::string& e : hosts_)
    if (EqualNoCase(e, h)) return false;
  hosts_.push_back(h);
  return true;
}

std::vector<std::string> TIgnoreWebsites::Snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return hosts_;
}

int32_t TIgnoreWebsites::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(hosts_.size());
}

void TIgnoreWebsites::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  hosts_.clear();
}

std::string IgnoreWebsitesPath() { return SystemPaths::IniFolder() + "Ignorewebsites"; }

bool SaveIgnoredWebsites() {
  std::string text;
  for (const std::string& h : IgnoreWebsites.Snapshot()) text += h + "\r\n";
  return AtomicWriteFile(IgnoreWebsitesPath(), text, 0600);
}

bool LoadIgnoredWebsites() {
  std::ifstream in(IgnoreWebsitesPath(), std::ios::binary);
  if (!in) return false;
  std::string text(MaxIgnoredWebsitesFileBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return false;
  text.resize(static_cast<size_t>(in.gcount()));
  // A line cut by the read limit is no host.
  if (text.size() == MaxIgnoredWebsitesFileBytes) {
    const size_t lastEnd = text.find_last_of('\n');
    text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(pos, end - pos));
    if (line.size() <= kMaxHostText) IgnoreWebsites.Add(line);
    pos = end + 1;
  }
  return true;
}

std::string CaptureIgnoredHostsText() {
  std::string text;
  for (const std::string& h : IgnoredHosts())
    if (!h.empty()) text += h + "\n";
  for (const std::string& h : IgnoreWebsites.Snapshot()) text += h + "\n";
  return text;
}
