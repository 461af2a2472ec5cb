#pragma once
// Recording message and shell services for the window tests, and a checked control lookup.
#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "app/shell/gui/message_service.h"
#include "platform/services.h"

namespace sqgui {

class RecordingMessages : public TMessageService {
 public:
  std::vector<QString> shown;
  bool answer = true;
  void Inform(QWidget*, const QString& text) override { shown.push_back(text); }
  bool AskYesNo(QWidget*, const QString& text) override {
    shown.push_back(text);
    return answer;
  }
};

class RecordingShell : public ShellService {
 public:
  std::vector<std::string> opened;
  bool Open(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
};

// The named child control; the test stops when there is none.
template <typename T>
T* Find(QObject* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (c == nullptr) qFatal("no control %s", name);
  return c;
}

}  // namespace sqgui
