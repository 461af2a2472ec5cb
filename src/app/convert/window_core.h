#pragma once
// What the converter windows use of the core: presets, the converter and its output options.
#include "convert/conv_presets.h"
#include "convert/converter.h"
#include "convert/ffmpeg_options.h"
