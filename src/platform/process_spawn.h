#pragma once
// Starts programs with an argument vector, never through a shell.
#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] (looked up on PATH when it holds no "/") with the rest as its arguments,
// stdin from /dev/null, and does not wait; the child is reaped in the background.
// False when it could not be started.
bool SpawnDetached(const std::vector<std::string>& argv);
