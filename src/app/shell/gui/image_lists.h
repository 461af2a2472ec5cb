#pragma once
// The pictures of the image lists that the windows' image rules index: each index maps to an
// icon of the desktop's icon theme by its freedesktop name, or to a standard icon of the Qt
// style where the theme has none. One table holds every index a rule gives.
#include <QIcon>
#include <QStyle>

#include <cstdint>
#include <string>
#include <vector>

enum class TImageList {
  Main,      // ImageList2: task states, stream kinds, songs, podcast tree, directory and menus
  Stations,  // LBImageList: station tree and station search
  Log,       // the connection log's rows: 0-4 by log kind, 5 and 31 any other
};

struct TImageEntry {
  TImageList List;
  int32_t Index;
  const char* ThemeName;
  QStyle::StandardPixmap Fallback;
};

const std::vector<TImageEntry>& ImageTable();

// The icon of an index; a null icon for -1 and any index the table lacks.
QIcon ImageListIcon(TImageList list, int32_t index);

// The icon of a file's type by its name (the finished-episodes list), a plain file icon when
// the type is unknown.
QIcon FileTypeIcon(const std::string& path);

// Makes the theme's icons reachable: adds the system's icon folders to the search path where
// the platform gives none (offscreen), and uses Adwaita, installed with the program's packages,
// where the desktop names no theme and for names the desktop's theme lacks. Called once the
// application object exists.
void SelectIconTheme();
inline constexpr const char* FallbackIconTheme = "Adwaita";
