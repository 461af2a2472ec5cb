#pragma once
// What a window asks of the platform: the folder browser and shell, the main window's message
// queue, exit signals, and the ASCII text helpers.
#include "platform/ascii_text.h"
#include "platform/exit_signals.h"
#include "platform/main_window_queue.h"
#include "platform/services.h"
#include "tasks/system_helpers.h"
