#include "platform/maker_libraries.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/path_policy.h"

const TessquilLibrary CaptureLibrary{};

LibraryLoad LoadVelmorra(const std::string& folder, VelmorraLibrary& lib) {
  lib = VelmorraLibrary{};
  const std::string path = PathPolicy::Join(folder, VelmorraFileName);
  struct stat st {};
  if (folder.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return LibraryLoad::Missing;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return LibraryLoad::NotALibrary;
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
