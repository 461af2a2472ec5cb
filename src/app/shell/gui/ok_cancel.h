#pragma once
// The dialogs' "OK" / "Cancel" row: Cancel rejects the dialog, OK is the default button and is
// returned for the caller to connect.
class QDialog;
class QPushButton;
class QVBoxLayout;

QPushButton* AddOkCancelButtons(QDialog* dlg, QVBoxLayout* box);
