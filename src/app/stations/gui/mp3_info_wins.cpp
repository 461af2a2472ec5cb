/*
 * Three dialogs show data looked up by number: the caller sets the public number fields, then
 * shows the window. Each showEvent fetches the data afresh and fills the widgets before passing
 * the event on, so a dialog object can be reused for another song or record. Each done() sets the
 * numbers back to 0, so they must be set again before every showing. Only the first dialog writes
 * anything back, and it closes after a save only if the save result says so.
 */
#include "app/stations/gui/mp3_info_wins.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"

namespace {

// fromStdString decodes the bytes as UTF-8, so the strings handed to these windows must be UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Makes one captioned line edit and adds it to the form. The object name matters beyond styling:
// the Field() methods find the widget by it, so renaming one breaks lookups that use the old name.
QLineEdit* AddField(QWidget* parent, QFormLayout* form, const char* name, const char* caption, bool readOnly) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(readOnly);
  form->addRow(caption, e);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- MP3 File Info

TMP3InfoWin::TMP3InfoWin(QWidget* parent) : QDialog(parent) {
  setObjectName("MP3InfoWin");
  setWindowTitle("MP3 File Info");
  auto* box = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  file_ = AddField(this, top, "MP3FileName", "File", true);
  box->addLayout(top);
  auto* id3 = new QGroupBox("ID3v1", this);
  auto* form = new QFormLayout(id3);
  title_ = AddField(id3, form, "EditTitle", "Title", false);
  artist_ = AddField(id3, form, "EditArtist", "Artist", false);
  album_ = AddField(id3, form, "EditAlbum", "Album", false);
  year_ = AddField(id3, form, "EditYear", "Year", false);
  comment_ = AddField(id3, form, "EditComment", "Comment", false);
  genre_ = new QComboBox(id3);
  genre_->setObjectName("EditGenre");
  // Editable, so a tag whose genre is not among the list items can still be shown and saved as
  // free text.
  genre_->setEditable(true);
  for (const char* g : Id3GenreItems) genre_->addItem(g);
  form->addRow("Genre", genre_);
  track_ = AddField(id3, form, "EditTrack", "Track", false);
  box->addWidget(id3);
  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton("Save", this);
  save->setObjectName("ButtSave");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ButtCancel");
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  box->addLayout(buttons);
  // Save is not wired straight to accept(), because the dialog has to stay open when the save
  // result does not ask for closing. Cancel goes to reject() and writes nothing.
  connect(save, &QPushButton::clicked, this, [this] { ButtSaveClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// findChild searches nested children too, so it reaches the fields inside the ID3v1 group box. An
// unknown name gives null, and so does "EditGenre", which is a combo box and is reached through
// GenreBox().
QLineEdit* TMP3InfoWin::Field(const std::string& name) const {
  return findChild<QLineEdit*>(QString::fromStdString(name));
}

// Loads the form for the current TaskNo and SongNo and overwrites whatever the widgets held,
// including unsaved edits.
void TMP3InfoWin::FormShow() {
  TMp3InfoForm f;
  Mp3InfoFormShow(f, TaskNo, SongNo);
  file_->setText(Q(f.FileName));
  title_->setText(Q(f.Title));
  artist_->setText(Q(f.Artist));
  album_->setText(Q(f.Album));
  year_->setText(Q(f.Year));
  comment_->setText(Q(f.Comment));
  genre_->setEditText(Q(f.Genre));
  track_->setText(Q(f.Track));
}

void TMP3InfoWin::showEvent(QShowEvent* e) {
  FormShow();
  QDialog::showEvent(e);
}

void TMP3InfoWin::ButtSaveClick() {
  // The values are matched to the struct's members by position: file, title, artist, album, year,
  // comment, genre, track. As they are all strings, the compiler would not notice two that were
  // swapped, so a change of member order must be repeated here.
  const TMp3InfoForm f{file_->text().toStdString(),    title_->text().toStdString(),
                       artist_->text().toStdString(),  album_->text().toStdString(),
                       year_->text().toStdString(),    comment_->text().toStdString(),
                       genre_->currentText().toStdString(), track_->text().toStdString()};
  const TMp3InfoSaveResult r = Mp3InfoFormSave(f, TaskNo, SongNo);
  // The message appears whether or not the dialog will close. If Closed is false, the edits and
  // both numbers stay in place for another try.
  MessageService().Inform(this, Q(r.Message));
  if (r.Closed) accept();
}

// The numbers are cleared before the base call, which emits finished() and accepted() or
// rejected(). A slot on those signals therefore already reads 0 and cannot learn from here which
// song was shown.
void TMP3InfoWin::done(int r) {
  TaskNo = 0;
  SongNo = 0;
  QDialog::done(r);
}

// ---------------------------------------------------------------- MP3 Streams Info

TMP3StreamsInfo::TMP3StreamsInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("MP3StreamsInfo");
  setWindowTitle("MP3 Streams Info");
  auto* box = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setObjectName("MP3StreamsList");
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"Stream Title", "Size", "Folder", "Local File", "ArrayID"});
  box->addWidget(list_, 1);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("ButtClose");
  box->addWidget(close, 0, Qt::AlignRight);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TMP3StreamsInfo::showEvent(QShowEvent* e) {
  setWindowTitle(Q(Mp3StreamsInfoCaption(TaskNo)));
  // Clearing deletes the items of the previous showing; without it a second showing would append
  // its rows below the old ones. The cells that follow must keep the order of the header labels.
  list_->clear();
  for (const TMp3StreamsInfoRow& r : Mp3StreamsInfoRows(TaskNo))
    new QTreeWidgetItem(list_, {Q(r.Title), Q(r.Size), Q(r.Folder), Q(r.FileName), Q(r.ArrayID)});
  QDialog::showEvent(e);
}

// As in the song dialog, the number is gone before the closing signals are emitted.
void TMP3StreamsInfo::done(int r) {
  TaskNo = 0;
  QDialog::done(r);
}

// ---------------------------------------------------------------- File Info

TViewFileInfoWin::TViewFileInfoWin(QWidget* parent) : QDialog(parent) {
  setObjectName("ViewFileInfoWin");
  setWindowTitle("File Info");
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  file_ = AddField(this, form, "FileName", "File", true);
  title_ = AddField(this, form, "Title", "Title", true);
  artist_ = AddField(this, form, "Artist", "Artist", true);
  year_ = AddField(this, form, "Year", "Year", true);
  album_ = AddField(this, form, "Album", "Album", true);
  comment_ = AddField(this, form, "Comment", "Comment", true);
  box->addLayout(form);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("ButtClose");
  box->addWidget(close, 0, Qt::AlignRight);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// The names here have no "Edit" prefix: the title is "Title" in this window but "EditTitle" in the
// song dialog.
QLineEdit* TViewFileInfoWin::Field(const std::string& name) const {
  return findChild<QLineEdit*>(QString::fromStdString(name));
}

void TViewFileInfoWin::showEvent(QShowEvent* e) {
  // One call returns all six texts as a snapshot, so later changes to the record appear only at
  // the next showing.
  const TViewFileInfo v = ViewFileInfoFill(RecordNo);
  file_->setText(Q(v.FileName));
  title_->setText(Q(v.Title));
  artist_->setText(Q(v.Artist));
  year_->setText(Q(v.Year));
  album_->setText(Q(v.Album));
  comment_->setText(Q(v.Comment));
  QDialog::showEvent(e);
}

void TViewFileInfoWin::done(int r) {
  RecordNo = 0;
  QDialog::done(r);
}
