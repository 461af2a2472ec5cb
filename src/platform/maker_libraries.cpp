#include "platform/maker_libraries.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/path_policy.h"

TessquilLibrary CaptureLibrary{};

namespace {

// Opens file in folder; null with the outcome when it is missing or not a library. extraFlags
// go to dlopen.
void* OpenModule(const std::string& folder, const char* file, LibraryLoad& outcome, int extraFlags = 0) {
  const std::string path = PathPolicy::Join(folder, file);
  struct stat st {};
  if (folder.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    outcome = LibraryLoad::Missing;
    return nullptr;
  }
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
  outcome = h == nullptr ? LibraryLoad::NotALibrary : LibraryLoad::Loaded;
  return h;
}

template <typename Fn>
void Resolve(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

LibraryLoad LoadTessquil(const std::string& folder, TessquilLibrary& lib) {
  lib = TessquilLibrary{};
  LibraryLoad outcome;
  // The capture library's threads (its recordings) and thread-local answers may outlive the
  // handle: the module stays mapped until the process ends.
  void* h = OpenModule(folder, TessquilFileName, outcome, RTLD_NODELETE);
  if (h == nullptr) return outcome;
  TessquilLibrary l;
  Resolve(h, "GetAdapterList", l.GetAdapterList);
  if (l.GetAdapterList == nullptr) {
    dlclose(h);
    return LibraryLoad::NoEntryPoint;
  }
  l.Handle = h;
  Resolve(h, "StartRecord", l.StartRecord);
  Resolve(h, "StopRecord", l.StopRecord);
  Resolve(h, "CancelRecordURL", l.CancelRecordURL);
  Resolve(h, "GetRecordedSize", l.GetRecordedSize);
  Resolve(h, "GetRecordPercent", l.GetRecordPercent);
  Resolve(h, "GetTotalSize", l.GetTotalSize);
  Resolve(h, "GetLocalNameViaIdinDll", l.GetLocalNameViaIdinDll);
  Resolve(h, "GetTempFileNameViaIdinDll", l.GetTempFileNameViaIdinDll);
  Resolve(h, "GetDefaultAdapter", l.CaptureAdapterFn);
  Resolve(h, "PrepareCapture", l.CaptureStartProc);
  lib = l;
  return LibraryLoad::Loaded;
}

void FreeTessquil(TessquilLibrary& lib) {
  if (lib.Handle != nullptr) dlclose(lib.Handle);
  lib = TessquilLibrary{};
}

LibraryLoad LoadVelmorra(const std::string& folder, VelmorraLibrary& lib) {
  lib = VelmorraLibrary{};
  LibraryLoad outcome;
  // As the capture library: what it and the libraries it brings (librtmp, the TLS library)
  // set up once stays valid after the handle is freed, so the module is never unmapped.
  void* h = OpenModule(folder, VelmorraFileName, outcome, RTLD_NODELETE);
  if (h == nullptr) return outcome;
  Resolve(h, "CreateRtmpFile", lib.CreateRtmpFile);
  if (lib.CreateRtmpFile == nullptr) {
    dlclose(h);
    return LibraryLoad::NoEntryPoint;
  }
  lib.Handle = h;
  return LibraryLoad::Loaded;
}

void FreeVelmorra(VelmorraLibrary& lib) {
  if (lib.Handle != nullptr) dlclose(lib.Handle);
  lib = VelmorraLibrary{};
}

BrenthazeLibrary BrenthazeEntryPoints(void* handle) {
  BrenthazeLibrary lib;
  if (handle == nullptr) return lib;
  lib.Handle = handle;
  Resolve(handle, "getrtmp", lib.getrtmp);
  Resolve(handle, "StopGetRtmpStream", lib.StopGetRtmpStream);
  Resolve(handle, "GetReceivedSize", lib.GetReceivedSize);
  Resolve(handle, "GetReceivedTimestamp", lib.GetReceivedTimestamp);
  Resolve(handle, "GetPercent", lib.GetPercent);
  Resolve(handle, "GetRTMPRecvDataStatus", lib.GetRTMPRecvDataStatus);
  Resolve(handle, "GetTotalDuration", lib.GetTotalDuration);
  return lib;
}

LibraryLoad LoadBrenthaze(const std::string& folder, BrenthazeLibrary& lib) {
  lib = BrenthazeLibrary{};
  LibraryLoad outcome;
  // Never unmapped either: a download thread or the TLS library's global state may outlive the
  // handle.
  void* h = OpenModule(folder, BrenthazeFileName, outcome, RTLD_NODELETE);
  if (h == nullptr) return outcome;
  BrenthazeLibrary found = BrenthazeEntryPoints(h);
  if (found.getrtmp == nullptr || found.StopGetRtmpStream == nullptr) {
    dlclose(h);
    return LibraryLoad::NoEntryPoint;
  }
  lib = found;
  return LibraryLoad::Loaded;
}

void FreeBrenthaze(BrenthazeLibrary& lib) {
  if (lib.Handle != nullptr) dlclose(lib.Handle);
  lib = BrenthazeLibrary{};
}
