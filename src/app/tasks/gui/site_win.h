#pragma once
// The site dialog of the Site Manager: one entry of SiteInfos, added or edited.
#include <QDialog>

#include <cstdint>
#include <functional>

#include "app/tasks/site_form.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

class TSiteWin : public QDialog {
  Q_OBJECT
 public:
  explicit TSiteWin(QWidget* parent = nullptr);
  bool EditMode = false;
  int32_t SiteIndex = 0;
  // Called after OK with the entry's position; added is true for a new entry.
  std::function<void(int32_t position, bool added)> OnSaved;

  void FormShow();
  void ButtOKClick();
  void SiteUnlimitedThrdsClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void ToControls(const TSiteForm& f);
  TSiteForm FromControls() const;

  QCheckBox* login_;
  QLineEdit* url_;
  QLineEdit* user_;
  QLineEdit* pass_;
  QCheckBox* limit_threads_;
  QSpinBox* threads_;
  QCheckBox* limit_tasks_;
  QSpinBox* tasks_;
};
