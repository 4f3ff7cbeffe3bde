// TraceText.h - passing UTF-8 texts to an INolTrace (null: nothing is written).
#pragma once

#include <string_view>

struct INolTrace;

void TraceLine(INolTrace* log, int level, std::string_view utf8);
void TraceWarning(INolTrace* log, std::string_view utf8);
