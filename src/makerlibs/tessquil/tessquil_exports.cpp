// The capture library's entry points. One watch runs at a time, on the thread that calls
// StartRecord; StopRecord (any thread) ends it. Nothing thrown leaves the library.
#include <cstring>
#include <mutex>
#include <string>

#include "makerlibs/tessquil/capture_watch.h"
#include "makerlibs/tessquil/pcap_session.h"
#include "platform/capture_records.h"
#include "platform/lib_window.h"
#include "platform/maker_libraries.h"

#define TESSQUIL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
tessquil::PcapSession* g_running = nullptr;  // under g_lock
bool g_stop_asked = false;                   // under g_lock; cleared by PrepareCapture
std::string g_sites_file, g_save_folder;     // under g_lock; kept for the recordings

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
    std::lock_guard<std::mutex> g(g_lock);
    g_stop_asked = false;
    g_sites_file = sitesFile != nullptr ? sitesFile : "";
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
    PostText(window, std::string("Capture started on ") + device);
    const bool ok = session.Run(watch, why);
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
