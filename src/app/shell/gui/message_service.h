#pragma once
// Plain message boxes of the dialogs, behind a service so that tests record them instead of
// blocking in a modal loop.
#include <QString>

#include <memory>
#include <string>

class QWidget;

class TMessageService {
 public:
  virtual ~TMessageService() = default;
  // A message with an OK button.
  virtual void Inform(QWidget* parent, const QString& text);
  // Yes/No; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& text);
};

// Never null: the Qt message boxes until something else is installed.
TMessageService& MessageService();
void SetMessageService(std::shared_ptr<TMessageService> service);

inline QString Qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string Ss(const QString& s) { return s.toStdString(); }
