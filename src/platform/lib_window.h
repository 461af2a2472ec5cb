#pragma once
// The main window as the maker's libraries see it: the opaque window handle they are given is
// the address of a LibWindow, through which they post messages (WM_COPYDATA records and the
// like) to the window's queue. Plain C layout: the libraries are modules of their own.
#include <cstdint>

// Opaque main-window handle handed to the libraries.
using LibWindowHandle = intptr_t;

struct LibWindow {
  // Posts (msg, wparam, lparam) with a copy of size bytes at data; never waits. 1 when queued.
  int32_t (*Post)(const LibWindow* self, uint32_t msg, int64_t wparam, int64_t lparam,
                  const char* data, uint32_t size);
  void* Context;
};

// The LibWindow of a handle; nullptr for the empty handle.
inline const LibWindow* LibWindowOf(LibWindowHandle window) {
  return reinterpret_cast<const LibWindow*>(window);
}

// Posts through the window of a handle; 0 for the empty handle.
inline int32_t PostToLibWindow(LibWindowHandle window, uint32_t msg, int64_t wparam,
                               int64_t lparam, const char* data, uint32_t size) {
  const LibWindow* w = LibWindowOf(window);
  if (w == nullptr || w->Post == nullptr) return 0;
  return w->Post(w, msg, wparam, lparam, data, size);
}

// The handle of the program's main window: posts go to MainWindowQueue. Defined in the core.
LibWindowHandle MainWindowLibHandle();
