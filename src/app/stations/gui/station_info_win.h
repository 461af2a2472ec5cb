#pragma once
// The station properties dialog (caption "Properties"): adds a station or edits one. The
// decisions are in app/stations/station_dialog.h; this class moves values between the form and the
// controls.
#include <QDialog>

#include <array>
#include <functional>
#include <map>
#include <string>

#include "app/stations/station_dialog.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;

class TLiveBroadcaseInfowin : public QDialog {
  Q_OBJECT
 public:
  explicit TLiveBroadcaseInfowin(QWidget* parent = nullptr);

  // Set by the caller before each showing.
  TStationDialogState State;
  // The station tree new stations go into.
  StationPageView* Tree = nullptr;
  // The date and time the dialog works with; LocalNow() unless a test fixes it.
  std::function<TLocalNow()> Now = LocalNow;

  QWidget* Control(const std::string& name) const;
  QTabWidget* Pages() const { return pages_; }
  // The handlers, also reached by the controls.
  void FormShow();
  void ButtOKClick();
  void SaveToDefaultClick();
  TStationForm Form() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  QWidget* BuildGeneralTab();
  QWidget* BuildScheduleTab();
  QWidget* BuildAdvancedTab();
  QWidget* BuildUrlRuleTab();
  QHBoxLayout* BuildButtons();
  void WireControls();
  void Load(const TStationForm& f);
  void RefreshPreview();
  void Register(QWidget* w, const char* name);
  void UpdateEnabling();

  std::map<std::string, QWidget*> controls_;
  QTabWidget* pages_ = nullptr;
  QLineEdit *name_ = nullptr, *url_ = nullptr, *file_ = nullptr, *folder_ = nullptr, *user_ = nullptr,
            *password_ = nullptr, *prefix_ = nullptr, *suffix_ = nullptr, *pattern_ = nullptr;
  QComboBox *kind_ = nullptr, *end_day_ = nullptr;
  std::array<QComboBox*, 3> part_kind_{};
  std::array<QSpinBox*, 3> part_len_{};
  std::array<QComboBox*, 3> part_sep_{};
  QPlainTextEdit *memo_ = nullptr, *preview_ = nullptr;
  QTimeEdit *start_ = nullptr, *end_ = nullptr;
  QRadioButton *mode_none_ = nullptr, *mode_once_ = nullptr, *mode_repeat_ = nullptr;
  QSpinBox *year_ = nullptr, *month_ = nullptr, *day_ = nullptr, *pims_ = nullptr, *offset_ = nullptr;
  std::array<QCheckBox*, 7> week_{};
  QCheckBox *login_ = nullptr, *split_ = nullptr, *continue_ = nullptr, *rule_on_ = nullptr;
  QLabel* day_hint_ = nullptr;
  TStationForm loaded_;
  bool filling_ = false;
  int last_page_ = 0;
};
