#pragma once
#include <QMainWindow>

// The main window. For now an empty station-recorder panel.
class TBrackwenmain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TBrackwenmain(QWidget* parent = nullptr);
};
