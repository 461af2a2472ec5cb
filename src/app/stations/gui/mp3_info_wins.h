#pragma once
// The song and file information windows: "MP3 File Info" (reads and writes a song's ID3v1 tag),
// "MP3 Streams Info" (the songs of a recording) and "File Info" (a station recording's file).
// Their decisions are in app/stations/song_list_commands.h.
#include <QDialog>

#include "app/stations/song_list_commands.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

class TMP3InfoWin : public QDialog {
  Q_OBJECT
 public:
  explicit TMP3InfoWin(QWidget* parent = nullptr);
  int32_t TaskNo = 0;
  int32_t SongNo = 0;
  QLineEdit* Field(const std::string& name) const;
  QComboBox* GenreBox() const { return genre_; }
  void FormShow();
  void ButtSaveClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  QLineEdit *file_ = nullptr, *title_ = nullptr, *artist_ = nullptr, *album_ = nullptr, *year_ = nullptr,
            *comment_ = nullptr, *track_ = nullptr;
  QComboBox* genre_ = nullptr;
};

class TMP3StreamsInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TMP3StreamsInfo(QWidget* parent = nullptr);
  int32_t TaskNo = 0;
  QTreeWidget* List() const { return list_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  QTreeWidget* list_ = nullptr;
};

class TViewFileInfoWin : public QDialog {
  Q_OBJECT
 public:
  explicit TViewFileInfoWin(QWidget* parent = nullptr);
  int32_t RecordNo = 0;
  QLineEdit* Field(const std::string& name) const;

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  QLineEdit *file_ = nullptr, *title_ = nullptr, *artist_ = nullptr, *year_ = nullptr, *album_ = nullptr,
            *comment_ = nullptr;
};
