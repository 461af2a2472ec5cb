/*
 * Builds radio groups whose button ids equal the item index, sets the choice by such an index and
 * turns a converter item list into Qt strings.
 */
#include "app/convert/gui/radio_groups.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QRadioButton>

#include "app/convert/converter_page.h"

QButtonGroup* AddRadioGroup(QWidget* parent, const char* name, const QString& caption,
                            const QStringList& items, int columns) {
  auto* group = new QGroupBox(caption, parent);
  group->setObjectName(name);
  auto* grid = new QGridLayout(group);
  auto* buttons = new QButtonGroup(group);
  buttons->setObjectName(QString(name) + "Buttons");
  for (int i = 0; i < items.size(); ++i) {
    auto* r = new QRadioButton(items[i], group);
    buttons->addButton(r, i);
    // Fills row by row: with 3 columns, item 4 goes to row 1, column 1.
    grid->addWidget(r, i / columns, i % columns);
  }
  if (buttons->button(0)) buttons->button(0)->setChecked(true);
  if (parent->layout()) parent->layout()->addWidget(group);
  return buttons;
}

void SelectRadio(QButtonGroup* group, int index) {
  if (QAbstractButton* b = group->button(index)) {
    b->setChecked(true);
    return;
  }
  // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while all
  // are cleared and restored afterwards.
  group->setExclusive(false);
  for (QAbstractButton* other : group->buttons()) other->setChecked(false);
  group->setExclusive(true);
}

QStringList RadioItems(TConvertItems list) {
  QStringList l;
  for (const std::string& s : ConvertItems(list)) l << QString::fromStdString(s);
  return l;
}
