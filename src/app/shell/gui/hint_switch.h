#pragma once
// The "Show Hint" switch of an item view: while it is off the view shows no tool tips.
class QAbstractItemView;

void SetViewHints(QAbstractItemView* view, bool on);
// True until SetViewHints turned the view's tool tips off.
bool ViewHintsShown(const QAbstractItemView* view);
