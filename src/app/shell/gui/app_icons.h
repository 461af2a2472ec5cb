#pragma once
// The program's own pictures, drawn at run time: the window and tray icon, the tray icon's
// animation frames and the banner of the radio panel.
#include <QIcon>
#include <QPixmap>

QIcon DrawAppIcon();
// Frame 0 is the still icon; frames 1..TrayFrameQuan-1 are the "receiving" animation.
inline constexpr int TrayFrameQuan = 4;
QIcon DrawTrayIcon(int frame = 0);
QPixmap DrawBanner(int width, int height);
