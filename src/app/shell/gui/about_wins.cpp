/*
 * Builds the about boxes of the different brands. Each constructor creates its controls as
 * children of the dialog, so Qt deletes them with it, and gives them object names by which they
 * can be found. Where a box keeps version_, showEvent writes the version text into it just before
 * the box appears; the others set their texts once in the constructor. Web buttons and labels go
 * through OpenPage and leave the box open, while the closing buttons end it with accept or reject.
 */
#include "app/shell/gui/about_wins.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/shell/main_window_globals.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/support_mail.h"
#include "app/shell/window_texts.h"
#include "app/shell/gui/dialog_skin.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/named_controls.h"
#include "app/shell/window_services.h"

namespace {

// Takes the picture from the application's window icon at the time of the call, so an icon set
// later is not picked up. 32 by 32 is the largest size returned; QIcon may give a smaller picture.
// The label is returned so that a box without a layout can position it.
QLabel* Icon(QWidget* parent) {
  auto* icon = NamedLabel(parent, "Image1");
  icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  return icon;
}

}  // namespace

TQuennixSDAbout::TQuennixSDAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("QuennixSDAbout");
  setWindowTitle("About");
  auto* box = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  top->addWidget(Icon(this));
  auto* texts = new QVBoxLayout();
  QLabel* name = NamedLabel(this, "ProductName", QuennixSDProductName);
  // A widget's font can't be changed in place, so a copy is altered and set back.
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  texts->addWidget(name);
  version_ = NamedLabel(this, "VerLabel", "Version");
  texts->addWidget(version_);
  texts->addWidget(NamedLabel(this, "MakerLabel", QuennixSDMakerLine));
  // The stretch of 1 gives spare width to the texts and leaves the icon at its own size.
  top->addLayout(texts, 1);
  box->addLayout(top);
  auto* row = new QHBoxLayout();
  QPushButton* site = NamedButton(this, "ButtWebsite", "Website");
  QPushButton* close = NamedButton(this, "ButtClose", "Close");
  // Makes Close the dialog's default button, the one the Enter key goes to, instead of Website,
  // which was created first.
  close->setDefault(true);
  row->addStretch();
  row->addWidget(site);
  row->addWidget(close);
  box->addLayout(row);
  connect(site, &QPushButton::clicked, this, &TQuennixSDAbout::ButtWebsiteClick);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Replaces the plain "Version" from the constructor at every show. The base class handles the
// event first, as in the other boxes.
void TQuennixSDAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  version_->setText(QuennixSDVersionText);
}

void TQuennixSDAbout::ButtWebsiteClick() { OpenPage(MakerHomePageUrl); }

// Has no showEvent and keeps no pointers to its controls; anything that wants to change them later
// has to look them up by object name.
TQKAboutWin::TQKAboutWin(QWidget* parent) : QDialog(parent) {
  setObjectName("QKAboutWin");
  setWindowTitle("About Tallowmere");
  auto* box = new QVBoxLayout(this);
  box->addWidget(Icon(this));
  box->addWidget(NamedLabel(this, "ProductName", QKAboutProductName));
  box->addWidget(NamedLabel(this, "LabelVersion", "Version"));
  box->addWidget(NamedLabel(this, "VersionType"));
  auto* notice = new QPlainTextEdit(this);
  notice->setObjectName("CopyrightInfo");
  // Read-only still lets the user select and copy the text.
  notice->setReadOnly(true);
  box->addWidget(notice);
  QLabel* link = NamedLabel(this, "WebsiteLabel", Qs(MakerHomePageUrl));
  // The label holds plain text, not a rich-text link, so the look comes from the style sheet and
  // the click from OnImageClick. QLabel has no clicked signal of its own.
  link->setStyleSheet("color: blue; text-decoration: underline;");
  OnImageClick(link, [this] { LinkClick(); });
  box->addWidget(link);
  QPushButton* close = NamedButton(this, "ButtClose", "Close");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Without the alignment the layout would stretch the button over the full width of the box.
  box->addWidget(close, 0, Qt::AlignRight);
}

// The product's page in the desktop's browser.
void TQKAboutWin::LinkClick() { OpenPage(MakerHomePageUrl); }

// The version label starts empty and gets its text in showEvent. The lambdas capture nothing, as
// both pages come from globals; passing `this` as context ends the connections with the dialog.
TAboutMorrowtapWin::TAboutMorrowtapWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutMorrowtapWin");
  setWindowTitle("About Morrowtap");
  auto* box = new QVBoxLayout(this);
  box->addWidget(Icon(this));
  version_ = NamedLabel(this, "VerLabel");
  box->addWidget(version_);
  auto* row = new QHBoxLayout();
  QPushButton* help = NamedButton(this, "ButtHelp", "Help");
  QPushButton* site = NamedButton(this, "ButtWebsite", "Website");
  QPushButton* close = NamedButton(this, "ButtClose", "Close");
  close->setDefault(true);
  row->addWidget(help);
  row->addWidget(site);
  row->addWidget(close);
  box->addLayout(row);
  connect(help, &QPushButton::clicked, this, [] { OpenPage(ProductSupportPageUrl); });
  connect(site, &QPushButton::clicked, this, [] { OpenPage(MakerHomePageUrl); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutMorrowtapWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  version_->setText(MorrowtapVersionText);
}

// Uses no layout: the window has a fixed size and every control is placed by hand, so a new
// control needs its own position and size. The window has no frame and thus no title-bar button;
// it closes through the two images or the Escape key, which QDialog turns into reject.
TAboutAmbriskWin::TAboutAmbriskWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutAmbriskWin");
  setWindowTitle("About Ambrisk");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(376, 294);
  // Created before the other controls so that they stack above it, since Qt puts later siblings on
  // top.
  QLabel* bg = NamedLabel(this, "BackgroundImage");
  bg->hide();
  Icon(this)->move(16, 16);
  version_ = NamedLabel(this, "VerLabel");
  version_->move(64, 24);
  // Outside a layout a label does not grow with its text, and the text arrives only in showEvent.
  // The icon ends at 16 + 32 = 48 and this label runs from 64 to 344, within the window's 376.
  version_->resize(280, 20);
  for (const char* name : {"Image_CloseButton", "Image_CancelButton", "Image_WebsiteButton"}) {
    QLabel* img = NamedLabel(this, name);
    // Hidden at first, like the background; the skin is applied only when the box is shown.
    img->hide();
    // Wrapped in QString because comparing two char pointers would compare addresses, not the
    // text. Close and Cancel both reject the dialog, while the website image leaves it open.
    if (QString(name) == "Image_WebsiteButton")
      OnImageClick(img, [] { OpenPage(MakerHomePageUrl); });
    else
      OnImageClick(img, [this] { reject(); });
  }
}

void TAboutAmbriskWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Done at every show, by which time the constructor has created all the named controls.
  ApplyDialogSkin(this, 1);
  version_->setText(AmbriskVersionText);
}

// The version is written once in the constructor, so there is neither a version_ member nor a
// showEvent.
TKeldarroweAboutWin::TKeldarroweAboutWin(QWidget* parent) : QDialog(parent) {
  setObjectName("KeldarroweAboutWin");
  setWindowTitle("Keldarrowe");
  auto* box = new QVBoxLayout(this);
  box->addWidget(NamedLabel(this, "BannerImage"));
  box->addWidget(NamedLabel(this, "VerLabel", KeldarroweVersionText));
  box->addWidget(NamedLabel(this, "MakerLabel", "Quennix Software"));
  auto* row = new QHBoxLayout();
  QPushButton* ok = NamedButton(this, "ButtOK", "OK");
  row->addWidget(ok);
  row->addWidget(NamedButton(this, "ButtHelp", "Help"));
  box->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// The version label stays empty until showEvent fills it, and only Close ends the dialog.
TAboutOstrivoWin::TAboutOstrivoWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutOstrivoWin");
  setWindowTitle("About");
  auto* box = new QVBoxLayout(this);
  box->addWidget(Icon(this));
  version_ = NamedLabel(this, "VerLabel");
  box->addWidget(version_);
  auto* row = new QHBoxLayout();
  QPushButton* visit = NamedButton(this, "ButtVisit", "Visit website");
  QPushButton* close = NamedButton(this, "ButtClose", "Close");
  row->addWidget(visit);
  row->addWidget(close);
  box->addLayout(row);
  // The shell is asked to open an empty name: nothing opens.
  connect(visit, &QPushButton::clicked, this, [] { OpenPage(std::string()); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutOstrivoWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  version_->setText(OstrivoVersionText);
}

TGlintorfAboutWin::TGlintorfAboutWin(QWidget* parent) : QDialog(parent) {
  setObjectName("GlintorfAboutWin");
  setWindowTitle("About");
  auto* box = new QVBoxLayout(this);
  box->addWidget(NamedLabel(this, "BannerImage"));
  box->addWidget(NamedLabel(this, "VerLabel", "Version"));
  box->addWidget(NamedLabel(this, "ProductLabel", "Glintorf"));
  QLabel* site = NamedLabel(this, "WebsiteLabel", Qs(MakerHomePageUrl));
  OnImageClick(site, [] { OpenPage(MakerHomePageUrl); });
  box->addWidget(site);
  QLabel* mail = NamedLabel(this, "EmailLabel", SupportMailAddress);
  // The mail link is built at the click, not when the box is made, so it uses the text as it
  // stands at that moment.
  OnImageClick(mail, [] { OpenMailThroughShell(SupportMailLink(TxtAboutAboutGlintorf)); });
  box->addWidget(mail);
  QPushButton* ok = NamedButton(this, "ButtOK", "OK");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  box->addWidget(ok, 0, Qt::AlignRight);
}
