// The capture library's entry points. One watch runs at a time, on the thread that calls
// StartRecord; StopRecord (any thread) ends it. Nothing thrown leaves the library.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <type_traits>

#include "makerlibs/tessquil/capture_watch.h"
#include "makerlibs/tessquil/pcap_session.h"
#include "makerlibs/tessquil/recordings.h"
#include "platform/capture_records.h"
#include "platform/lib_window.h"
#include "platform/maker_libraries.h"

#define TESSQUIL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
tessquil::PcapSession* g_running = nullptr;  // under g_lock
bool g_stop_asked = false;                   // under g_lock; cleared by PrepareCapture
std::string g_save_folder;                   // under g_lock; the recordings' folder
tessquil::HostList g_recorded_sites;         // under g_lock; hosts whose streams are recorded

constexpr size_t kMaxSitesFileBytes = 1024 * 1024;

// The recorded sites: one host a line, at most kMaxSitesFileBytes read.
std::string ReadSitesFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxSitesFileBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Starts recording a captured play on a recorded site; its capture id, or 0.
int32_t RecordWhenWanted(LibWindowHandle window, const tessquil::RtmpStreamFound& s) {
  std::string folder;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_recorded_sites.Matches(s.Host)) return 0;
    folder = g_save_folder;
  }
  // The library's own connection of a stream it records is seen too (maybe only after the
  // transfer has ended): it is no new stream; nor is another play of a stream being recorded.
  if (tessquil::Recordings().Covers(s.Url, s.Play->PlayPath, s.ClientPort, s.ServerPort)) return 0;
  const std::string enc = s.Connect->ObjectEncoding;
  // The transfer connects to the bare address ("[::1]" is "::1").
  const std::string server = s.V6 ? s.Server.substr(1, s.Server.size() - 2) : s.Server;
  const brenthaze::RtmpCallArgs args{.Guard = brenthaze::ExpectedGuard(),
                                     .Live = s.Play->Live ? 1 : 0,
                                     .Host = server.c_str(),
                                     .Port = s.ServerPort,
                                     .Url = s.Url.c_str(),
                                     .Playpath = s.Play->PlayPath.c_str(),
                                     .App = s.Connect->App.c_str(),
                                     .PageUrl = s.Connect->PageUrl.c_str(),
                                     .SwfUrl = s.Connect->SwfUrl.c_str(),
                                     .ObjectEncoding = enc.c_str(),
                                     .OutputPath = "-"};
  brenthaze::RtmpRequest req;
  if (!brenthaze::MakeRtmpRequest(args, brenthaze::ExpectedGuard(), req).empty()) return 0;
  return tessquil::Recordings().Start(std::move(req), folder, s.FileName, [window](int32_t id, int32_t status) {
    PostToLibWindow(window, LibRecordState::Message, id, status, nullptr, 0);
  });
}

// Texts handed out stay valid until the next call on the same thread.
const char* Keep(std::string text) {
  thread_local std::string kept;
  kept = std::move(text);
  return kept.c_str();
}

void PostText(LibWindowHandle window, const std::string& text) {
  std::string rec = text;
  rec += '\0';
  PostToLibWindow(window, WM_COPYDATA, CopyDataCode::StatusText, 0, rec.data(),
                  static_cast<uint32_t>(rec.size()));
}

void CopyError(const std::string& text, char* error, int32_t errorSize) {
  if (error == nullptr || errorSize <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(errorSize) - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

}  // namespace

TESSQUIL_EXPORT const char* GetAdapterList(LibWindowHandle) {
  try {
    return Keep(tessquil::AdapterListText());
  } catch (...) {
    return Keep({});
  }
}

TESSQUIL_EXPORT const char* GetDefaultAdapter(LibWindowHandle) {
  try {
    return Keep(tessquil::DefaultAdapterText());
  } catch (...) {
    return Keep("|");
  }
}

TESSQUIL_EXPORT void PrepareCapture(LibWindowHandle, const char* sitesFile, const char* saveFolder,
                                    const char*) {
  try {
    const std::string sites = sitesFile != nullptr ? ReadSitesFile(sitesFile) : std::string();
    std::lock_guard<std::mutex> g(g_lock);
    g_stop_asked = false;
    g_recorded_sites.Assign(sites);
    g_save_folder = saveFolder != nullptr ? saveFolder : "";
  } catch (...) {
    // Out of memory for two folder texts: the watch still starts.
  }
}

TESSQUIL_EXPORT int32_t StartRecord(LibWindowHandle window, const char* device, const char* ignoredHosts,
                                    char* error, int32_t errorSize) {
  CopyError("", error, errorSize);
  try {
    if (device == nullptr || *device == '\0') {
      CopyError("No adapter given", error, errorSize);
      return TessquilStart::Failed;
    }
    tessquil::PcapSession session;
    std::string why;
    const int32_t opened = session.OpenLive(device, why);
    if (opened != TessquilStart::Stopped) {
      CopyError(why, error, errorSize);
      return opened;
    }
    {
      std::lock_guard<std::mutex> g(g_lock);
      if (g_running != nullptr) {
        CopyError("A capture runs already", error, errorSize);
        return TessquilStart::Busy;
      }
      if (g_stop_asked) return TessquilStart::Stopped;
      g_running = &session;
    }
    tessquil::CaptureWatch watch([window](int32_t code, const std::string& record) {
      PostToLibWindow(window, WM_COPYDATA, code, 0, record.data(), static_cast<uint32_t>(record.size()));
    });
    watch.SetIgnoredHosts(ignoredHosts != nullptr ? ignoredHosts : "");
    watch.SetRecorder([window](const tessquil::RtmpStreamFound& s) { return RecordWhenWanted(window, s); },
                      [](int32_t id) { tessquil::Recordings().Announce(id); });
    PostText(window, std::string("Capture started on ") + device);
    // Dropped packets go to the program (a status text) and to standard error, the log of a
    // program started from a desktop session.
    const bool ok = session.Run(watch, why, [window, device](uint64_t total) {
      const std::string text = tessquil::DroppedPacketsText(device, total);
      std::fprintf(stderr, "%s\n", text.c_str());
      PostText(window, text);
    });
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_running = nullptr;
    }
    PostText(window, std::string("Capture ended on ") + device);
    if (!ok) {
      CopyError(why, error, errorSize);
      return TessquilStart::Failed;
    }
    return TessquilStart::Stopped;
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_running = nullptr;
    }
    CopyError(e.what(), error, errorSize);
    return TessquilStart::Failed;
  }
}

TESSQUIL_EXPORT void StopRecord(LibWindowHandle) {
  std::lock_guard<std::mutex> g(g_lock);
  g_stop_asked = true;
  if (g_running != nullptr) g_running->Stop();
}

TESSQUIL_EXPORT void CancelRecordURL(LibWindowHandle, int32_t id) {
  try {
    tessquil::Recordings().Cancel(id);
  } catch (...) {
  }
}

TESSQUIL_EXPORT int32_t GetRecordedSize(LibWindowHandle, int32_t id) {
  try {
    return static_cast<int32_t>(std::min<int64_t>(tessquil::Recordings().Figures(id).Size, INT32_MAX));
  } catch (...) {
    return 0;
  }
}

TESSQUIL_EXPORT double GetRecordPercent(LibWindowHandle, int32_t id) {
  try {
    return tessquil::Recordings().Figures(id).Percent;
  } catch (...) {
    return 0;
  }
}

TESSQUIL_EXPORT int32_t GetTotalSize(LibWindowHandle, int32_t id) {
  try {
    return static_cast<int32_t>(std::min<int64_t>(tessquil::Recordings().Figures(id).Total, INT32_MAX));
  } catch (...) {
    return 0;
  }
}

TESSQUIL_EXPORT const char* GetLocalNameViaIdinDll(LibWindowHandle, int32_t id) {
  try {
    return Keep(tessquil::Recordings().LocalName(id));
  } catch (...) {
    return "";
  }
}

TESSQUIL_EXPORT const char* GetTempFileNameViaIdinDll(LibWindowHandle, int32_t id) {
  try {
    return Keep(tessquil::Recordings().TempName(id));
  } catch (...) {
    return "";
  }
}

// The program calls these through TessquilLibrary's pointers: the types must agree.
static_assert(std::is_same_v<decltype(&GetAdapterList), decltype(TessquilLibrary::GetAdapterList)>);
static_assert(std::is_same_v<decltype(&StartRecord), decltype(TessquilLibrary::StartRecord)>);
static_assert(std::is_same_v<decltype(&StopRecord), decltype(TessquilLibrary::StopRecord)>);
static_assert(std::is_same_v<decltype(&CancelRecordURL), decltype(TessquilLibrary::CancelRecordURL)>);
static_assert(std::is_same_v<decltype(&GetRecordedSize), decltype(TessquilLibrary::GetRecordedSize)>);
static_assert(std::is_same_v<decltype(&GetRecordPercent), decltype(TessquilLibrary::GetRecordPercent)>);
static_assert(std::is_same_v<decltype(&GetTotalSize), decltype(TessquilLibrary::GetTotalSize)>);
static_assert(std::is_same_v<decltype(&GetLocalNameViaIdinDll), decltype(TessquilLibrary::GetLocalNameViaIdinDll)>);
static_assert(std::is_same_v<decltype(&GetTempFileNameViaIdinDll),
                             decltype(TessquilLibrary::GetTempFileNameViaIdinDll)>);
static_assert(std::is_same_v<decltype(&GetDefaultAdapter), decltype(TessquilLibrary::CaptureAdapterFn)>);
static_assert(std::is_same_v<decltype(&PrepareCapture), decltype(TessquilLibrary::CaptureStartProc)>);
