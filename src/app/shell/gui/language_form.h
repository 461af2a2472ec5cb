#pragma once
// Applies the window font and the vocabulary captions to a form by the form's name.
#include <string>

class QWidget;

// Sets the form's font from FontName and FontSize, the same font on the header of every tree
// view on it, and for the forms "CheckNewVersionWin", "DeleteWin" and "SelIPWin" the captions
// of their named controls. Other controls keep their captions; a failure ends it silently.
void ApplyLanguageToForm(QWidget* form, const std::string& formName);
