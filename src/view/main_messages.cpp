/*
 * Queues a stop request for the main window, carrying only the task and connection numbers.
 */
#include "view/main_messages.h"

#include "platform/main_window_queue.h"

void PostStopConnection(int32_t taskNo, uint8_t, int32_t connNo, const char*) {
  if (taskNo < 1) return;
  MainWindowQueue::Instance().PostMessage(WM_STOPDOWNTHREAD, taskNo, connNo);
}
