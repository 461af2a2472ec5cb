#pragma once
// The maker's libraries. Nothing loads the capture library: its handle and entry points stay
// null, and every caller checks an entry point before calling it. The RTMP recording library is
// loaded from the program folder at start; the RTMP file builder is looked up there on demand.
#include <cstdint>
#include <string>

// Opaque main-window handle handed to the libraries.
using LibWindowHandle = intptr_t;

// Capture library "tessquil".
struct TessquilLibrary {
  void* Handle = nullptr;
  const char* (*GetAdapterList)(LibWindowHandle window) = nullptr;
  void (*StartRecord)(LibWindowHandle window) = nullptr;
  void (*StopRecord)(LibWindowHandle window) = nullptr;
  void (*CancelRecordURL)(LibWindowHandle window, int32_t id) = nullptr;
  int32_t (*GetRecordedSize)(LibWindowHandle window, int32_t id) = nullptr;
  double (*GetRecordPercent)(LibWindowHandle window, int32_t id) = nullptr;
  int32_t (*GetTotalSize)(LibWindowHandle window, int32_t id) = nullptr;
  const char* (*GetLocalNameViaIdinDll)(LibWindowHandle window, int32_t id) = nullptr;
  const char* (*GetTempFileNameViaIdinDll)(LibWindowHandle window, int32_t id) = nullptr;
  // The two entry points whose names are not fixed.
  const char* (*CaptureAdapterFn)(LibWindowHandle window) = nullptr;
  void (*CaptureStartProc)(LibWindowHandle window, const char* sites_file, const char* save_folder,
                           const char* extra) = nullptr;

  bool Loaded() const { return Handle != nullptr; }
};

// The value the program and the RTMP libraries agree on as the first argument of getrtmp and
// CreateRtmpFile; each side reads it from a setting whose default this is.
inline constexpr int32_t DefaultRtmpLibraryGuard = 0x51AD7E3;

// Result codes of getrtmp.
namespace RtmpResult {
inline constexpr int32_t Ended = 0;         // the server ended the stream
inline constexpr int32_t TryAgain = 1;      // no stream: not connected, refused, nothing received
inline constexpr int32_t EndedEarly = 2;    // the stream stopped before its end (or a live one ended)
inline constexpr int32_t Cancelled = 3;     // stopped through StopGetRtmpStream
inline constexpr int32_t Refused = 4;       // wrong guard, unusable arguments, or the task records already
inline constexpr int32_t OutputFailed = 5;  // the output file could not be opened, read or written
}  // namespace RtmpResult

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

// The program's capture library; nothing loads it, so its handle (CaptureDll) stays null.
extern const TessquilLibrary CaptureLibrary;

// File names of the RTMP file builder and the RTMP recording library in the program folder.
constexpr const char* VelmorraFileName = "velmorra.so";
constexpr const char* BrenthazeFileName = "brenthaze.so";

enum class LibraryLoad { Loaded, Missing, NotALibrary, NoEntryPoint };

// Loads the RTMP file builder from folder (the program folder) and looks up "CreateRtmpFile".
// Only Loaded leaves lib filled; on every other outcome lib stays empty.
LibraryLoad LoadVelmorra(const std::string& folder, VelmorraLibrary& lib);
// Unloads it and empties lib.
void FreeVelmorra(VelmorraLibrary& lib);

// Loads the RTMP recording library from folder and resolves its seven entry points. Loaded needs
// "getrtmp" and "StopGetRtmpStream"; a missing status entry point stays null. On every other
// outcome lib stays empty.
LibraryLoad LoadBrenthaze(const std::string& folder, BrenthazeLibrary& lib);
// The seven entry points of a loaded module, each null when the module lacks it; handle is kept.
BrenthazeLibrary BrenthazeEntryPoints(void* handle);
// Unloads it and empties lib.
void FreeBrenthaze(BrenthazeLibrary& lib);
