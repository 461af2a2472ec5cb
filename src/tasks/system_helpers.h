#pragma once
// Small system helpers shared by the task model, the engine and the windows. No state.
#include <cstdint>
#include <string>

// Shell folder ids that GetSpecialFolder knows.
constexpr int CSIDL_DESKTOP = 0;
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_MYMUSIC = 13;
constexpr int CSIDL_MYVIDEO = 14;
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_MYPICTURES = 39;

// Flags the windows pass to BrowseForFolder (file-system folders only, status text, validate).
constexpr unsigned BIF_DEFAULT_FLAGS = 0x25;

// True when the file system that holds folder (or its nearest existing parent) is there and
// reports a size. Relative or empty paths give false.
bool DriveExists(const std::string& folder);
// Bytes free to this user on the file system of path (or its nearest existing parent); 0 on failure.
int64_t GetFreeDiskSpace(const std::string& path);
// Creates the folder and its missing parents; true when the folder exists afterwards.
bool ForceFolderPath(const std::string& folder);
// First IPv4 address of the host name as dotted text; empty when that is a loop-back address.
std::string GetLocalIp();
// Dotted text of an IPv4 address in host order; empty for 127.0.0.0/8.
std::string LocalIpText(uint32_t address);
// Cookies of the system's browser for an address. There is no such store here: always empty.
std::string GetIeCookies(const std::string& url);
// Switches the computer off through the installed power-off service.
void ShutdownWindows();
// The folder-browse dialog of the installed FolderBrowser; false when none is installed or the
// user chose nothing (folder then stays as it was).
bool BrowseForFolder(void* owner, std::string& folder, const std::string& caption,
                     const std::string& root = {}, unsigned flags = BIF_DEFAULT_FLAGS);
// True when the file exists and holds no byte below 32 other than TAB, LF, CR and 0x1A.
bool IsTextFile(const std::string& path);
// The path of a shell folder by its id; empty for ids without one.
std::string GetSpecialFolder(int csidl);
