#pragma once
// Small helpers of the windows: controls with their object names, web pages through the shell.
#include <QString>

#include <string>

class QLabel;
class QPushButton;
class QWidget;

QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text = {});
QPushButton* NamedButton(QWidget* parent, const char* name, const QString& text);
// Opens a page in the desktop's browser; an empty address opens nothing.
void OpenPage(const std::string& url);
