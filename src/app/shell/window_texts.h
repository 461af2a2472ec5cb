#pragma once
// The language texts the windows show (captions, questions, messages).
#include "tasks/language_texts.h"
