// PictureValues.h - the picture setting a picture list line starts from.
#pragma once

#include "NolTypes.h"

// The setting a picture list line starts from: the preset "Natural 3" with intra DC precision
// 10 bits, block scan "Auto", 30 letterbox lines, and every switch the preset leaves alone off.
Pict PictureLineDefaults();
