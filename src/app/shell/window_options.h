#pragma once
// The option globals the windows show and set, and the program's folders.
#include "tasks/app_folders.h"
#include "tasks/options.h"
