#pragma once
// Skins of the dialogs: hides the ordinary buttons, moves labels and shows the image buttons
// at their places, by object name. A kind without a skin changes nothing.
#include <cstdint>
#include <functional>

class QDialog;
class QWidget;

void ApplyDialogSkin(QDialog* dialog, int32_t kind);
// Runs action on a left click of a picture (an image button).
void OnImageClick(QWidget* image, std::function<void()> action);
