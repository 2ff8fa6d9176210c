// Fixed-width names used throughout the system (from the platform layer) and the
// runtime's "none" id.
#pragma once

#include "libs/platform/qop_types.h"

// "None" for the 32-bit ids and indices of the system (symbols, tree nodes, atoms).
inline constexpr u32 QO_NONE = 0xFFFFFFFFu;
