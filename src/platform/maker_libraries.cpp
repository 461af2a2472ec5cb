#include "platform/maker_libraries.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/path_policy.h"

TessquilLibrary CaptureLibrary{};

namespace {

// dlopens folder + name: Missing when there is no such file, NotALibrary when it does not load.
LibraryLoad OpenModule(const std::string& folder, const char* name, void*& handle) {
  handle = nullptr;
  const std::string path = PathPolicy::Join(folder, name);
  struct stat st {};
  if (folder.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return LibraryLoad::Missing;
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle == nullptr ? LibraryLoad::NotALibrary : LibraryLoad::Loaded;
}

template <class Fn>
void Bind(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

LibraryLoad LoadTessquil(const std::string& folder, TessquilLibrary& lib) {
  lib = TessquilLibrary{};
  void* h = nullptr;
  const LibraryLoad opened = OpenModule(folder, TessquilFileName, h);
  if (opened != LibraryLoad::Loaded) return opened;
  TessquilLibrary l;
  Bind(h, "GetAdapterList", l.GetAdapterList);
  if (l.GetAdapterList == nullptr) {
    dlclose(h);
    return LibraryLoad::NoEntryPoint;
  }
  l.Handle = h;
  Bind(h, "StartRecord", l.StartRecord);
  Bind(h, "StopRecord", l.StopRecord);
  Bind(h, "CancelRecordURL", l.CancelRecordURL);
  Bind(h, "GetRecordedSize", l.GetRecordedSize);
  Bind(h, "GetRecordPercent", l.GetRecordPercent);
  Bind(h, "GetTotalSize", l.GetTotalSize);
  Bind(h, "GetLocalNameViaIdinDll", l.GetLocalNameViaIdinDll);
  Bind(h, "GetTempFileNameViaIdinDll", l.GetTempFileNameViaIdinDll);
  Bind(h, "GetDefaultAdapter", l.CaptureAdapterFn);
  Bind(h, "PrepareCapture", l.CaptureStartProc);
  lib = l;
  return LibraryLoad::Loaded;
}

void FreeTessquil(TessquilLibrary& lib) {
  if (lib.Handle != nullptr) dlclose(lib.Handle);
  lib = TessquilLibrary{};
}

LibraryLoad LoadVelmorra(const std::string& folder, VelmorraLibrary& lib) {
  lib = VelmorraLibrary{};
  void* h = nullptr;
  const LibraryLoad opened = OpenModule(folder, VelmorraFileName, h);
  if (opened != LibraryLoad::Loaded) return opened;
  void* sym = dlsym(h, "CreateRtmpFile");
  if (sym == nullptr) {
    dlclose(h);
    return LibraryLoad::NoEntryPoint;
  }
  lib.Handle = h;
  lib.CreateRtmpFile = reinterpret_cast<decltype(lib.CreateRtmpFile)>(sym);
  return LibraryLoad::Loaded;
}

void FreeVelmorra(VelmorraLibrary& lib) {
  if (lib.Handle != nullptr) dlclose(lib.Handle);
  lib = VelmorraLibrary{};
}
