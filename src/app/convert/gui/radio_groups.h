#pragma once
// Radio groups of the converter's windows: a captioned box of radio buttons whose ids are the
// item indexes, as the option blocks store them.
#include <QStringList>

class QButtonGroup;
class QWidget;
enum class TConvertItems;

// Adds the box to parent's layout; item 0 starts checked. The button group is named
// name + "Buttons".
QButtonGroup* AddRadioGroup(QWidget* parent, const char* name, const QString& caption,
                            const QStringList& items, int columns);
// Checks the item; an index outside the list leaves every item unchecked.
void SelectRadio(QButtonGroup* group, int index);
// The items of one of the converter's lists.
QStringList RadioItems(TConvertItems list);
