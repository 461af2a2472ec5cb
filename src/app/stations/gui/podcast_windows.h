/*
 * Each dialog gets its input before it is shown, through Fields, Fill or DirectoryPos, and the two
 * that can subscribe report back through std::function members set by the owner. Their FormShow
 * runs from showEvent, so input set afterwards is not displayed until the next show. The widget
 * pointers are filled by the constructors and belong to Qt's parent tree, so there is nothing to
 * delete by hand.
 */
#pragma once
// The podcast feature's three modal windows: the subscription dialog, the information window
// and the directory feed window.
#include <QDialog>

#include <cstdint>
#include <functional>

#include "app/stations/podcast_page.h"
#include "app/stations/podcast_property.h"

// Pointer members need no more than these names; the .cpp includes the full Qt headers.
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;

class TPodcastPropertyWin : public QDialog {
  Q_OBJECT
 public:
  explicit TPodcastPropertyWin(QWidget* parent = nullptr);
  PodcastPropertyFields Fields;
  // After OK added a subscription (its task number) or changed one.
  std::function<void(int32_t taskNo)> OnAdded;
  std::function<void(int32_t taskNo)> OnEdited;

  void FormShow();
  void ButtOKClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  QWidget* BuildFeedTab();
  QWidget* BuildAdvanceTab();
  QWidget* BuildScheduleTab();
  QWidget* BuildTestTab();
  void ToControls(const PodcastPropertyForm& f);
  PodcastPropertyForm FromControls() const;

  // The form as last shown; FromControls takes EndDate from it.
  PodcastPropertyForm form_;
  QTabWidget* pages_;
  QLineEdit *url_, *name_, *save_to_, *user_, *password_;
  QPlainTextEdit* comment_;
  QCheckBox *login_, *schedule_, *rename_, *add_date_, *update_now_;
  QSpinBox *threads_, *check_hour_;
  QRadioButton *no_check_, *check_every_, *repeating_;
  QTimeEdit *start_time_, *end_time_;
  QComboBox* end_date_mode_;
  QDateEdit *end_date_, *once_date_;
  // Monday is 0 and Sunday 6, as in the form's Week.
  QCheckBox* week_[7];
};

class TPodcastInfoWin : public QDialog {
  Q_OBJECT
 public:
  explicit TPodcastInfoWin(QWidget* parent = nullptr);
  void Fill(const PodcastInfoFields& f);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel *episode_label_, *pub_date_label_;
  QLineEdit *pod_name_, *episode_, *pub_date_;
  QPlainTextEdit* desc_;
};

class TPodcastPropertiesWin : public QDialog {
  Q_OBJECT
 public:
  explicit TPodcastPropertiesWin(QWidget* parent = nullptr);
  // Read at show and again when adding, so it must not change while the window is open.
  int32_t DirectoryPos = 0;
  // "Add to Subscribed Podcast List": shows the subscription dialog; true when it was accepted.
  std::function<bool(int32_t pos)> AddSubscribed;

  void FormShow();
  void ButtAddSubscribedClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* title_;
  QLineEdit* rss_link_;
  QPlainTextEdit* desc_;
};
