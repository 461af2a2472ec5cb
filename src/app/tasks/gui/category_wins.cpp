/*
 * Runs the dialog that creates or edits a category and the one that confirms a deletion. The first
 * keeps its data in form_: showEvent loads it through FormShow, typing and browsing update it, and
 * ButtOKClick copies both boxes into it before CategoryFormOk decides. Results go out through
 * OnCategoryAdded and OnDeleted before the window closes.
 */
#include "app/tasks/gui/category_wins.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"
#include "app/shell/window_services.h"
#include "app/shell/window_texts.h"
#include "app/shell/window_options.h"

TCategoryWin::TCategoryWin(QWidget* parent) : QDialog(parent) {
  setObjectName("CategoryWin");
  setWindowTitle("Category");
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName("CategoryName");
  form->addRow("Name", name_);
  auto* row = new QHBoxLayout;
  folder_ = new QLineEdit(this);
  folder_->setObjectName("CategoryFolder");
  auto* browse = new QPushButton("...", this);
  browse->setObjectName("ButtBrowse");
  row->addWidget(folder_);
  row->addWidget(browse);
  form->addRow("Folder", row);
  box->addLayout(form);
  connect(AddOkCancelButtons(this, box), &QPushButton::clicked, this, &TCategoryWin::ButtOKClick);
  connect(browse, &QPushButton::clicked, this, &TCategoryWin::ButtBrowseClick);
  // textEdited fires for typing but not for setText, so filling the boxes from code neither reruns
  // the name rule nor marks the folder as edited.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    CategoryNameChanged(form_, EditMode != 0, Ss(text));
    filling_ = true;
    folder_->setText(Qs(form_.CategoryFolder));
    filling_ = false;
  });
  connect(folder_, &QLineEdit::textEdited, this, [this](const QString& text) {
    form_.CategoryFolder = Ss(text);
    form_.FolderEdited = true;
  });
  folder_->installEventFilter(this);
}

bool TCategoryWin::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the folder box passes its text through CategoryFolderLeft and shows the outcome. The
  // event still goes on to the base class, so the box handles the focus change as usual.
  if (watched == folder_ && event->type() == QEvent::FocusOut) {
    form_.CategoryFolder = CategoryFolderLeft(Ss(folder_->text()));
    folder_->setText(Qs(form_.CategoryFolder));
  }
  return QDialog::eventFilter(watched, event);
}

void TCategoryWin::FormShow() {
  LoadCategoryForm(form_, EditMode != 0, CategoryIndex, SelectedCategory);
  filling_ = true;
  name_->setText(Qs(form_.CategoryName));
  name_->setReadOnly(form_.NameReadOnly);
  name_->setBackgroundRole(form_.NameReadOnly ? QPalette::Button : QPalette::Base);
  folder_->setText(Qs(form_.CategoryFolder));
  filling_ = false;
}

void TCategoryWin::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TCategoryWin::ButtBrowseClick() {
  // An empty box starts the browser at DefaultDownToPath. The chosen folder gets a closing slash
  // if it has none: "/data/music" becomes "/data/music/", while "/" stays as it is.
  std::string start = sqtext::Trim(Ss(folder_->text()));
  if (start.empty()) start = DefaultDownToPath;
  if (!BrowseForFolder(this, start, TxtAddSelectTheFolder)) return;
  std::string folder = start;
  if (folder.empty() || folder.back() != '/') folder += '/';
  form_.CategoryFolder = folder;
  form_.FolderEdited = true;
  folder_->setText(Qs(folder));
}

void TCategoryWin::ButtOKClick() {
  form_.CategoryName = Ss(name_->text());
  form_.CategoryFolder = Ss(folder_->text());
  TCategoryOkResult r = CategoryFormOk(form_, EditMode != 0, CategoryIndex, SelectedCategory);
  // The decision may have changed the folder in the form, so the box is refreshed whether or not
  // the input was accepted.
  folder_->setText(Qs(form_.CategoryFolder));
  if (!r.Message.empty()) MessageService().Inform(this, Qs(r.Message));
  if (!r.Accepted) {
    // FocusControl is looked up among the object names, so the names set in the constructor have
    // to stay in step with the rule code.
    if (QWidget* w = findChild<QWidget*>(Qs(r.FocusControl))) w->setFocus();
    return;
  }
  if (r.NewPosition > 0 && OnCategoryAdded) OnCategoryAdded(SelectedCategory, r.NewPosition);
  accept();
}

TDeleteCategoriesWin::TDeleteCategoriesWin(QWidget* parent) : QDialog(parent) {
  setObjectName("DeleteCategoriesWin");
  setWindowTitle("Delete categories");
  auto* box = new QVBoxLayout(this);
  box->addWidget(
      new QLabel("Do you want to permanently delete the category and its sub-category?", this));
  delete_files_ = new QCheckBox("Delete local file(s) in those categories", this);
  delete_files_->setObjectName("chkDeleteFile");
  box->addWidget(delete_files_);
  connect(AddOkCancelButtons(this, box), &QPushButton::clicked, this,
          &TDeleteCategoriesWin::ButtOKClick);
}

void TDeleteCategoriesWin::ButtOKClick() {
  // With no category selected (0) nothing is deleted and OnDeleted is not called, yet the window
  // still closes as accepted.
  if (SelectedCategory > 0) {
    const bool gone = DeleteCategoriesOk(SelectedCategory, delete_files_->isChecked());
    if (OnDeleted) OnDeleted(SelectedCategory, gone);
  }
  accept();
}
