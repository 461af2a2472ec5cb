/*
 * Applies a skin plan to a finished dialog by finding its widgets by object name, and turns plain
 * labels into clickable pictures. Names in the plan that the dialog lacks are skipped, so one plan
 * can serve dialogs with fewer controls.
 */
#include "app/shell/gui/dialog_skin.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPixmap>

#include "app/shell/small_dialogs.h"

namespace {

class TImageClick : public QObject {
 public:
  // The filter is a child of the image it watches, so Qt deletes the two together and nobody has
  // to keep a pointer to it.
  TImageClick(QWidget* image, std::function<void()> action)
      : QObject(image), action_(std::move(action)) {
    image->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      if (action_) action_();
      return true;
    }
    return false;
  }

 private:
  std::function<void()> action_;
};

// Skin pictures are resources of the program; one that is missing leaves the image empty.
QPixmap SkinBitmap(const std::string& name) {
  return QPixmap(":/skins/" + QString::fromStdString(name) + ".bmp");
}

}  // namespace

void ApplyDialogSkin(QDialog* dialog, int32_t kind) {
  const TDialogSkinPlan plan = PlanDialogSkin(kind);
  if (dialog == nullptr || !plan.Known) return;
  // Skinned controls sit where the skin puts them.
  if (dialog->layout() != nullptr) dialog->layout()->setEnabled(false);
  auto find = [dialog](const std::string& name) {
    return dialog->findChild<QWidget*>(QString::fromStdString(name));
  };
  for (const std::string& name : plan.Hidden)
    if (QWidget* w = find(name)) w->hide();
  // Only the height changes: a label at x 12 with a planned top of 40 goes to (12, 40).
  for (const auto& [name, top] : plan.Moved)
    if (QWidget* w = find(name)) w->move(w->x(), top);
  if (auto* bg = qobject_cast<QLabel*>(find("BackgroundImage"))) {
    bg->setGeometry(dialog->rect());
    bg->setPixmap(SkinBitmap(plan.Background));
    bg->setProperty("skinBitmap", QString::fromStdString(plan.Background));
    // Sends the background beneath its sibling widgets, which it would otherwise cover.
    bg->lower();
    bg->show();
  }
  for (const TSkinImage& img : plan.Images) {
    auto* w = qobject_cast<QLabel*>(find(img.Name));
    if (w == nullptr) continue;
    w->move(img.Left, img.Top);
    const QPixmap pm = SkinBitmap(img.Bitmap);
    w->setPixmap(pm);
    // A missing picture has size 0 by 0, and resizing to that would leave nothing to click, so the
    // label keeps its size.
    if (!pm.isNull()) w->resize(pm.size());
    w->setProperty("skinBitmap", QString::fromStdString(img.Bitmap));
    if (plan.ShowImages) w->show();
  }
}

void OnImageClick(QWidget* image, std::function<void()> action) {
  if (image != nullptr) new TImageClick(image, std::move(action));
}
