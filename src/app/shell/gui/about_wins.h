#pragma once
// The about boxes: the station recorder's (TQuennixSDAbout), the download manager's
// (TQKAboutWin) and those of the other brands.
#include <QDialog>

class QLabel;
class QPushButton;

// "About": icon, "Quennix Sonorquill", "Version: 1.1", the maker's line, "Website", "Close".
class TQuennixSDAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TQuennixSDAbout(QWidget* parent = nullptr);
  void ButtWebsiteClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* version_;
};

// "About Tallowmere": product name, version, notice and the product's web address.
class TQKAboutWin : public QDialog {
  Q_OBJECT
 public:
  explicit TQKAboutWin(QWidget* parent = nullptr);
  void LinkClick();
};

// "About Morrowtap": version line, "Help", "Website", "Close".
class TAboutMorrowtapWin : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutMorrowtapWin(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* version_;
};

// "About Ambrisk": a borderless, skinned box.
class TAboutAmbriskWin : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutAmbriskWin(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* version_;
};

// "Keldarrowe": version 3.2, "OK", "Help".
class TKeldarroweAboutWin : public QDialog {
  Q_OBJECT
 public:
  explicit TKeldarroweAboutWin(QWidget* parent = nullptr);
};

// "About" of Ostrivo: version 1.8, "Visit website" (opens nothing), "Close".
class TAboutOstrivoWin : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutOstrivoWin(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* version_;
};

// "About" of the ripper layouts: banner, version, web site and e-mail labels, "OK".
class TGlintorfAboutWin : public QDialog {
  Q_OBJECT
 public:
  explicit TGlintorfAboutWin(QWidget* parent = nullptr);
};
