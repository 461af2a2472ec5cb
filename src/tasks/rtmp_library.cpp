/*
 * Keeps one program-wide handle to the RTMP library and lends each task its own reference to the
 * same module. A task first gets a handle from AttachRtmpLibrary, then its function pointers from
 * ResolveRtmpEntryPoints, and loses both in ReleaseTaskRtmpLibrary.
 */
#include "tasks/rtmp_library.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/path_policy.h"
#include "tasks/task_globals.h"
#include "tasks/task_record.h"
#include "tasks/task_table.h"

namespace {

BrenthazeLibrary ProgramLibrary;
// Set only while the library is loaded; AttachRtmpLibrary opens the module again by this path.
std::string ProgramLibraryPath;

}  // namespace

LibraryLoad LoadRtmpLibrary(const std::string& folder) {
  // Dropping the previous library first means a failed load leaves nothing loaded and no stale
  // path.
  UnloadRtmpLibrary();
  const LibraryLoad r = LoadBrenthaze(folder, ProgramLibrary);
  if (r == LibraryLoad::Loaded) ProgramLibraryPath = PathPolicy::Join(folder, BrenthazeFileName);
  return r;
}

void UnloadRtmpLibrary() {
  FreeBrenthaze(ProgramLibrary);
  ProgramLibraryPath.clear();
}

bool RtmpLibraryLoaded() { return ProgramLibrary.Loaded(); }

void AttachRtmpLibrary(DownTaskInfo& t) {
  if (t.Libs().RtmpDllHandle != nullptr || !ProgramLibrary.Loaded()) return;
  // The same module again: dlopen counts references, so each task releases only its own.
  t.Libs().RtmpDllHandle = dlopen(ProgramLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void ResolveRtmpEntryPoints(DownTaskInfo& t) {
  const BrenthazeLibrary lib = BrenthazeEntryPoints(t.Libs().RtmpDllHandle);
  t.Libs().RtmpGetProc = reinterpret_cast<void*>(lib.getrtmp);
  t.Libs().RtmpStopProc = reinterpret_cast<void*>(lib.StopGetRtmpStream);
  t.Libs().RtmpSizeProc = reinterpret_cast<void*>(lib.GetReceivedSize);
  t.Libs().RtmpTimestampProc = reinterpret_cast<void*>(lib.GetReceivedTimestamp);
  t.Libs().RtmpPercentProc = reinterpret_cast<void*>(lib.GetPercent);
  t.Libs().RtmpStatusProc = reinterpret_cast<void*>(lib.GetRTMPRecvDataStatus);
  t.Libs().RtmpDurationProc = reinterpret_cast<void*>(lib.GetTotalDuration);
}

void ReleaseTaskRtmpLibrary(int32_t taskNo) {
  void* handle = nullptr;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(taskNo);
    if (t == nullptr) return;
    handle = t->Libs().RtmpDllHandle;
    t->Libs().RtmpDllHandle = nullptr;
    // With the handle already null, resolving sets all seven pointers to null, so no pointer into
    // the module outlives the reference.
    ResolveRtmpEntryPoints(*t);
  }
  // Closed after the lock is released, because dlclose may unload the module and run its
  // termination code.
  if (handle != nullptr) dlclose(handle);
}
