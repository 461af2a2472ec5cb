/*
 * Creates controls with object names, by which findChild can reach them, and opens web pages; the
 * parent owns each control it is given.
 */
#include "app/shell/gui/named_controls.h"

#include <QLabel>
#include <QPushButton>

#include "app/shell/window_services.h"

QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

QPushButton* NamedButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

void OpenPage(const std::string& url) {
  if (!url.empty()) GetShellService()->Open(url);
}
