/*
 * Gives out a constant LibWindow's address as the main window's handle; posts through it copy
 * their bytes into MainWindowQueue.
 */
#include "platform/lib_window.h"

#include <string>

#include "platform/main_window_queue.h"

namespace {

int32_t PostToMainWindow(const LibWindow*, uint32_t msg, int64_t wparam, int64_t lparam,
                         const char* data, uint32_t size) {
  std::string payload;
  // Null data or zero size posts an empty payload.
  if (data != nullptr && size > 0) payload.assign(data, size);
  MainWindowQueue::Instance().PostMessage(msg, wparam, lparam, std::move(payload));
  return 1;
}

const LibWindow kMainWindow{&PostToMainWindow, nullptr};

}  // namespace

LibWindowHandle MainWindowLibHandle() { return reinterpret_cast<LibWindowHandle>(&kMainWindow); }
