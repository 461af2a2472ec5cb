#pragma once
// What the task windows use of the core beyond the shell's texts, options and services: colour
// values, the settings file, the category selection and stopping tasks.
#include "actions/start_stop.h"
#include "tasks/categories.h"
#include "tasks/colour_text.h"
#include "tasks/settings_file.h"
