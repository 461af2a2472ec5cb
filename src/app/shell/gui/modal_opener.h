#pragma once
// Opens modal windows. The program runs exec(); tests install an opener that records the
// window and returns, so no test waits in a modal loop.
#include <functional>

class QDialog;

int ShowModalDialog(QDialog* dialog);
// nullptr restores exec().
void SetModalOpener(std::function<int(QDialog*)> opener);
