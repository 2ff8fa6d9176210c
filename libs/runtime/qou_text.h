// ASCII letter case and text comparison. Bytes are compared as unsigned values and only
// 'A' to 'Z' have another case; bytes 128 to 255 stay as they are.
#pragma once

#include "libs/runtime/qo_types.h"

// Lower-cases 'A' to 'Z' in place; null is left alone.
void qouToLower(char* text);

// Compares a and b byte by byte as unsigned values after lower-casing 'A' to 'Z': -1 when
// a sorts first, 1 when b does, 0 when equal; a prefix sorts before the longer text.
// A null text compares as the empty text.
i32 qouStrCaseCmp(const char* a, const char* b);

// True when both are null or both hold the same bytes; false when only one is null.
bool qouStrEqual(const char* a, const char* b);
