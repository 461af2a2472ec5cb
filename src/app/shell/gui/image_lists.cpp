/*
 * Turns a list and index into an icon, and a file name into the icon of its type. ImageListIcon
 * looks the pair up in a fixed table, asks the icon theme for the row's name, falls back to the
 * style's standard pixmap and keeps the result. Both icon functions run SelectIconTheme before
 * their first lookup, since a theme name resolves only when the search paths and theme are set.
 * The cache and the MIME database are function statics without a lock.
 */
#include "app/shell/gui/image_lists.h"

#include <QApplication>
#include <QDir>
#include <QMimeDatabase>

#include <cstdlib>
#include <map>
#include <utility>

namespace {

using L = TImageList;
using S = QStyle;

// List and Index together pick a row, so the same number can mean different pictures: 4 is
// "dialog-error" in Main and Log but "media-optical" in Stations. The lookup takes the first
// match, so a second row with the same pair would never be used.
const std::vector<TImageEntry> kTable = {
    // Task states (recordings list, find window) and folder tasks.
    {L::Main, 4, "dialog-error", S::SP_MessageBoxCritical},
    {L::Main, 5, "media-playback-start", S::SP_MediaPlay},
    {L::Main, 6, "appointment-soon", S::SP_FileDialogInfoView},
    {L::Main, 8, "emblem-default", S::SP_DialogApplyButton},
    {L::Main, 9, "media-playback-stop", S::SP_MediaStop},
    {L::Main, 12, "folder", S::SP_DirClosedIcon},
    {L::Main, 13, "folder-open", S::SP_DirOpenIcon},
    {L::Main, 14, "emblem-synchronizing", S::SP_BrowserReload},
    {L::Main, 30, "document-open-recent", S::SP_FileDialogContentsView},
    {L::Main, 49, "emblem-important", S::SP_MessageBoxWarning},
    {L::Main, 50, "folder-download", S::SP_DirLinkIcon},
    // Stream kinds.
    {L::Main, 31, "camera-video", S::SP_MediaPlay},
    {L::Main, 33, "text-x-generic", S::SP_FileIcon},
    {L::Main, 39, "video-x-generic", S::SP_MediaPlay},
    {L::Main, 40, "media-optical", S::SP_DriveCDIcon},
    {L::Main, 41, "audio-x-generic", S::SP_MediaVolume},
    {L::Main, 66, "camera-web", S::SP_DesktopIcon},
    // Songs: 0 and others 9, recording 75, finished 41, 3 of its own.
    {L::Main, 17, "dialog-warning", S::SP_MessageBoxWarning},
    {L::Main, 75, "media-record", S::SP_MediaSeekForward},
    // Podcast tree, directory and menus.
    {L::Main, 36, "x-office-calendar", S::SP_FileDialogDetailedView},
    {L::Main, 37, "appointment-soon", S::SP_FileDialogInfoView},
    {L::Main, 53, "application-rss+xml", S::SP_FileLinkIcon},
    {L::Main, 69, "folder", S::SP_DirIcon},
    {L::Main, 55, "list-add", S::SP_FileDialogNewFolder},
    {L::Main, 56, "edit-delete", S::SP_TrashIcon},
    {L::Main, 57, "dialog-information", S::SP_MessageBoxInformation},
    {L::Main, 58, "go-down", S::SP_ArrowDown},
    {L::Main, 59, "go-up", S::SP_ArrowUp},
    {L::Main, 60, "emblem-downloads", S::SP_ArrowDown},
    {L::Main, 61, "document-properties", S::SP_FileDialogDetailedView},
    {L::Main, 62, "process-stop", S::SP_BrowserStop},
    {L::Main, 63, "view-refresh", S::SP_BrowserReload},
    {L::Main, 70, "go-jump", S::SP_ArrowForward},
    // Station tree: groups, favourites, stations by stream kind; search results.
    {L::Stations, 0, "folder", S::SP_DirIcon},
    {L::Stations, 1, "network-wireless", S::SP_DriveNetIcon},
    {L::Stations, 2, "text-x-generic", S::SP_FileIcon},
    {L::Stations, 3, "video-x-generic", S::SP_MediaPlay},
    {L::Stations, 4, "media-optical", S::SP_DriveCDIcon},
    {L::Stations, 5, "camera-video", S::SP_MediaPlay},
    {L::Stations, 9, "starred", S::SP_DialogYesButton},
    {L::Stations, 10, "audio-x-generic", S::SP_MediaVolume},
    {L::Stations, 12, "camera-web", S::SP_DesktopIcon},
    // Connection log: request sent, reply, information, success, error, any other.
    {L::Log, 0, "network-transmit", S::SP_ArrowUp},
    {L::Log, 1, "network-receive", S::SP_ArrowDown},
    {L::Log, 2, "dialog-information", S::SP_MessageBoxInformation},
    {L::Log, 3, "emblem-default", S::SP_DialogApplyButton},
    {L::Log, 4, "dialog-error", S::SP_MessageBoxCritical},
    {L::Log, 5, "text-x-generic", S::SP_FileIcon},
    {L::Log, 31, "text-x-generic", S::SP_FileIcon},
};

QStyle* Style() { return QApplication::style(); }

QIcon ThemeOrStyle(const QString& name, QStyle::StandardPixmap fallback) {
  QIcon icon = QIcon::fromTheme(name);
  if (!icon.isNull()) return icon;
  // Without a style the result is a null icon.
  return Style() != nullptr ? Style()->standardIcon(fallback) : QIcon();
}

}  // namespace

const std::vector<TImageEntry>& ImageTable() { return kTable; }

QIcon ImageListIcon(TImageList list, int32_t index) {
  // The comma expression runs SelectIconTheme once, when the static is initialised. FileTypeIcon
  // has a static of its own, so the setup can run twice; the second run skips paths already
  // present and finds the theme already chosen.
  static const bool themed = (SelectIconTheme(), true);
  (void)themed;
  // Made once per entry and kept: the lists ask for them on every paint.
  static std::map<std::pair<TImageList, int32_t>, QIcon> made;
  const auto key = std::make_pair(list, index);
  if (auto it = made.find(key); it != made.end()) return it->second;
  for (const TImageEntry& e : kTable) {
    if (e.List != list || e.Index != index) continue;
    QIcon icon = ThemeOrStyle(QString::fromLatin1(e.ThemeName), e.Fallback);
    // The cached icon stays for the life of the process, so a later change of theme or style
    // doesn't make this lookup run again for the same key.
    made.emplace(key, icon);
    return icon;
  }
  // A miss isn't cached; an unknown index walks the whole table on each call.
  return QIcon();
}

QIcon FileTypeIcon(const std::string& path) {
  static const bool themed = (SelectIconTheme(), true);
  (void)themed;
  static QMimeDatabase db;
  // MatchExtension goes by the name alone, so the file is not opened and need not exist.
  const QMimeType type = db.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  // The specific name is tried first, then the broader one: for an .mp3 file "audio-mpeg", then
  // "audio-x-generic".
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull() && Style() != nullptr) icon = Style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

void SelectIconTheme() {
  QStringList paths = QIcon::themeSearchPaths();
  QStringList dirs;
  dirs << QDir::homePath() + "/.icons";
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  // An empty variable counts as unset, here and for XDG_DATA_DIRS below.
  dirs << (dataHome.isEmpty() ? QDir::homePath() + "/.local/share" : QString::fromLocal8Bit(dataHome)) + "/icons";
  const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
  for (const QString& d : QString::fromLocal8Bit(dataDirs.isEmpty() ? "/usr/local/share:/usr/share" : dataDirs)
                              .split(':', Qt::SkipEmptyParts))
    dirs << d + "/icons";
  dirs << "/usr/share/icons";
  // Folders are appended, so paths Qt already had keep their precedence. With both variables unset
  // "/usr/share/icons" is in the list twice, and the second one is dropped because the first was
  // just added to paths.
  for (const QString& d : dirs)
    if (!paths.contains(d) && QDir(d).exists()) paths << d;
  QIcon::setThemeSearchPaths(paths);
  QIcon::setFallbackThemeName(FallbackIconTheme);
  const QString theme = QIcon::themeName();
  // "hicolor" is the base theme that others fall back on, so it is treated like no theme at all;
  // any other desktop theme is left in place.
  if (theme.isEmpty() || theme == "hicolor") QIcon::setThemeName(FallbackIconTheme);
}
