#pragma once
// The maker's libraries. The capture library is loaded from the program folder at start
// (LoadTessquil); the RTMP recording library is not loaded: a task's handle and entry points
// stay null. The RTMP file builder is looked up in the program folder on demand. Every caller
// checks an entry point before calling it.
#include <cstdint>
#include <string>

#include "platform/lib_window.h"

// What StartRecord of the capture library answers.
namespace TessquilStart {
inline constexpr int32_t Stopped = 0;   // watched until StopRecord
inline constexpr int32_t Failed = -1;   // the adapter could not be opened or read (see error)
inline constexpr int32_t NoRight = -2;  // no right to open a raw packet socket
inline constexpr int32_t Busy = -3;     // a watch already runs
}  // namespace TessquilStart

// Capture library "tessquil".
struct TessquilLibrary {
  void* Handle = nullptr;
  // "ID|description|number|IP" entries, each followed by "<|>".
  const char* (*GetAdapterList)(LibWindowHandle window) = nullptr;
  // Watches the adapter named device (an adapter ID) on the calling thread until StopRecord and
  // reports what it sees to window. ignoredHosts: host names, one a line, whose requests are
  // not reported. On failure the reason goes into error (error_size bytes, zero-terminated).
  int32_t (*StartRecord)(LibWindowHandle window, const char* device, const char* ignoredHosts,
                         char* error, int32_t errorSize) = nullptr;
  // Ends the watch (StartRecord returns); also before StartRecord has begun.
  void (*StopRecord)(LibWindowHandle window) = nullptr;
  // Per-recording entry points; the library does not record yet, so they stay null.
  void (*CancelRecordURL)(LibWindowHandle window, int32_t id) = nullptr;
  int32_t (*GetRecordedSize)(LibWindowHandle window, int32_t id) = nullptr;
  double (*GetRecordPercent)(LibWindowHandle window, int32_t id) = nullptr;
  int32_t (*GetTotalSize)(LibWindowHandle window, int32_t id) = nullptr;
  const char* (*GetLocalNameViaIdinDll)(LibWindowHandle window, int32_t id) = nullptr;
  const char* (*GetTempFileNameViaIdinDll)(LibWindowHandle window, int32_t id) = nullptr;
  // CaptureAdapterFn ("GetDefaultAdapter"): "|" + the IP text of the adapter to watch, or "|"
  // to let the user choose.
  const char* (*CaptureAdapterFn)(LibWindowHandle window) = nullptr;
  // CaptureStartProc ("PrepareCapture"): takes the folders and readies the next watch (a stop
  // asked before it ends nothing).
  void (*CaptureStartProc)(LibWindowHandle window, const char* sites_file, const char* save_folder,
                           const char* extra) = nullptr;

  bool Loaded() const { return Handle != nullptr; }
};

// RTMP recording library "brenthaze"; a task holds one of these.
struct BrenthazeLibrary {
  void* Handle = nullptr;
  int32_t (*getrtmp)(int32_t guard, LibWindowHandle window, int32_t task, int32_t resume,
                     int32_t live, const char* host, int32_t port, const char* url,
                     const char* playpath, const char* app, const char* page_url,
                     const char* swf_url, const char* object_encoding, const char* output_path,
                     int32_t resume_timestamp, int32_t reserved) = nullptr;
  int32_t (*StopGetRtmpStream)(LibWindowHandle window, int32_t task, int32_t flag) = nullptr;
  int32_t (*GetReceivedSize)(LibWindowHandle window, int32_t task) = nullptr;
  int32_t (*GetReceivedTimestamp)(LibWindowHandle window, int32_t task) = nullptr;
  int32_t (*GetPercent)(LibWindowHandle window, int32_t task) = nullptr;
  uint8_t (*GetRTMPRecvDataStatus)(LibWindowHandle window, int32_t task) = nullptr;
  int32_t (*GetTotalDuration)(LibWindowHandle window, int32_t task) = nullptr;

  bool Loaded() const { return Handle != nullptr; }
};

// RTMP file builder "velmorra".
struct VelmorraLibrary {
  void* Handle = nullptr;
  int32_t (*CreateRtmpFile)(int32_t guard, LibWindowHandle window, int32_t task, uint8_t flag_a,
                            uint8_t flag_b, const char* base_name, const char* flv_name,
                            int32_t one) = nullptr;

  bool Loaded() const { return Handle != nullptr; }
};

// The program's capture library (its handle is CaptureDll): filled once by the start-up before
// any thread runs, empty when the library is missing; read-only afterwards.
extern TessquilLibrary CaptureLibrary;

// File names of the capture library and the RTMP file builder in the program folder.
constexpr const char* TessquilFileName = "tessquil.so";
constexpr const char* VelmorraFileName = "velmorra.so";

enum class LibraryLoad { Loaded, Missing, NotALibrary, NoEntryPoint };

// Loads the capture library from folder (the program folder). Loaded needs "GetAdapterList";
// the other entry points are looked up by name and stay null when missing. On every other
// outcome lib stays empty.
LibraryLoad LoadTessquil(const std::string& folder, TessquilLibrary& lib);
void FreeTessquil(TessquilLibrary& lib);

// Loads the RTMP file builder from folder (the program folder) and looks up "CreateRtmpFile".
// Only Loaded leaves lib filled; on every other outcome lib stays empty.
LibraryLoad LoadVelmorra(const std::string& folder, VelmorraLibrary& lib);
// Unloads it and empties lib.
void FreeVelmorra(VelmorraLibrary& lib);
