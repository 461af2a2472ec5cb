#include "stations/checker_globals.h"

std::atomic<int32_t> CheckerTaskNo{0};
