#pragma once
// What the station and podcast windows use of the core beyond the shell's texts, options and
// services: the station tree, the podcast directory, stream kinds and the task clock.
#include "stations/podcast_directory.h"
#include "stations/station_table.h"
#include "tasks/task_clock.h"
#include "tasks/url_parse.h"
