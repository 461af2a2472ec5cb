/*
 * Gives a form the font of the window options and, for three known form names, the captions of its
 * controls. ApplyLanguageToForm sets the font on the form and its tree headers, then chooses a
 * table of control names and texts and hands each pair to SetCaption. Texts and font are read
 * during the call, so a later change of either needs another call.
 */
#include "app/shell/gui/language_form.h"

#include <QAbstractButton>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QWidget>

#include <exception>
#include <utility>
#include <vector>

#include "app/shell/window_texts.h"
#include "app/shell/window_options.h"

namespace {

// Starts from the form's own font, so weight and style survive; a FontSize of 0 or less keeps the
// base size.
QFont OptionFont(const QFont& base) {
  QFont f = base;
  f.setFamily(QString::fromStdString(FontName));
  if (FontSize > 0) f.setPointSize(FontSize);
  return f;
}

// Caption of a named control, or the form's title when the name is empty.
void SetCaption(QWidget* form, const char* controlName, const std::string& text) {
  QString caption = QString::fromStdString(text);
  if (*controlName == '\0') {
    form->setWindowTitle(caption);
    return;
  }
  // A name without a matching child gives null, and every qobject_cast below then gives null too,
  // so the pair is skipped.
  QWidget* w = form->findChild<QWidget*>(QString::fromLatin1(controlName));
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(caption);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(caption);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(caption);
}

}  // namespace

void ApplyLanguageToForm(QWidget* form, const std::string& formName) {
  if (form == nullptr) return;
  try {
    QFont font = OptionFont(form->font());
    form->setFont(font);
    for (QTreeView* tree : form->findChildren<QTreeView*>()) {
      try {
        if (QHeaderView* h = tree->header()) h->setFont(font);
      } catch (const std::exception&) {
        // That header keeps its font; the others still get theirs.
      }
    }

    // Holds pointers, so the texts are not copied; for another form name the list stays empty and
    // only the font changes.
    std::vector<std::pair<const char*, const std::string*>> captions;
    if (formName == "CheckNewVersionWin") {
      captions = {{"", &TxtPodUpdate},
                  {"ButtDownloadNewVersion", &TxtFindNewVersionIsAvailableDownloadIt},
                  {"ButtWhatIsNew", &TxtChkWhatIsNew},
                  {"ButtClose", &TxtFindClose}};
    } else if (formName == "DeleteWin") {
      captions = {{"", &TxtBtnDelete},
                  {"DeleteFileCount", &TxtFindDoYouWantToPermanentlyDeleteThese},
                  {"chkDeleteFile", &TxtFindDeleteLocalFileS},
                  {"ButtOK", &TxtBtnOK},
                  {"ButtCancel", &TxtBtnCancel}};
    } else if (formName == "SelIPWin") {
      captions = {{"ButtOK", &TxtBtnOK}};
    }
    for (const auto& [control, text] : captions) SetCaption(form, control, *text);
  } catch (const std::exception&) {
    // The form keeps the captions it has; a window is never refused for its texts.
  }
}
