// PictureValues.cpp - the picture setting a picture list line starts from.
#include "PictureValues.h"

#include "JobItem.h"

// The item's base picture setting: a line sets what it names over it.
Pict PictureLineDefaults() { return DefaultPict0(); }
