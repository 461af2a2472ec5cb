#pragma once
// The maker's libraries. The capture library and the RTMP recording library are loaded from the
// program folder at start; the RTMP file builder is looked up there on demand. Every caller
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
  // Per-recording entry points: a stream the library records by capture id.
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

// The value the program and the RTMP libraries agree on as the first argument of getrtmp and
// CreateRtmpFile; each side reads it from a setting whose default this is.
inline constexpr int32_t DefaultRtmpLibraryGuard = 0x51AD7E3;

// Result codes of getrtmp.
namespace RtmpResult {
inline constexpr int32_t Ended = 0;         // the server ended the stream (play complete or stop)
inline constexpr int32_t TryAgain = 1;      // no stream: not connected, refused, nothing received
inline constexpr int32_t EndedEarly = 2;    // the network ended it: a cut, reset, stall or junk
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

// What CreateRtmpFile answers.
namespace RtmpFileResult {
inline constexpr int32_t Built = 0;            // the FLV file stands under its name; the parts are gone
inline constexpr int32_t NothingRecorded = 1;  // no part holds an FLV header and a complete tag
inline constexpr int32_t Refused = 4;          // wrong guard or an empty name
inline constexpr int32_t OutputFailed = 5;     // the FLV file could not be written (the parts stay)
}  // namespace RtmpFileResult

// The temporary parts of a captured RTMP recording are PartPathOf(base, n) (platform/temp_names.h),
// n from 0 up, each an FLV file of one transfer. The file builder joins them in that order.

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

// File names of the maker's libraries in the program folder.
constexpr const char* TessquilFileName = "tessquil.so";
constexpr const char* VelmorraFileName = "velmorra.so";
constexpr const char* BrenthazeFileName = "brenthaze.so";

enum class LibraryLoad { Loaded, Missing, NotALibrary, NoEntryPoint };

// Loads the capture library from folder (the program folder). Loaded needs "GetAdapterList";
// the other entry points are looked up by name and stay null when missing. On every other
// outcome lib stays empty.
LibraryLoad LoadTessquil(const std::string& folder, TessquilLibrary& lib);
// Drops the handle and empties lib; the module itself stays mapped until the process ends.
void FreeTessquil(TessquilLibrary& lib);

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
