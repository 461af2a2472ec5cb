#pragma once
// The right to watch network traffic: opening a raw packet socket needs CAP_NET_RAW, which
// root has and which an administrator can give the program file once with setcap.
#include <cstdint>
#include <string>
#include <string_view>

// True when the process's effective capabilities hold CAP_NET_RAW.
bool HasRawCaptureRight();

// The effective capability mask of a /proc/<pid>/status text ("CapEff:" line, hexadecimal).
// False when the line is missing or not a hexadecimal number.
bool ParseEffectiveCaps(std::string_view statusText, uint64_t& caps);

// The running program's own file (the target of /proc/self/exe); empty when unknown.
std::string RunningProgramPath();

// What the user is told when the right is missing, with the command that gives it.
std::string NoCaptureRightText(const std::string& programPath);
