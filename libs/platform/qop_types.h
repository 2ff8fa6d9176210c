// Fixed-width names used throughout the system. They are defined here, at the bottom of
// the house, so that the platform layer can use them without reaching up into the
// runtime; the runtime's qo_types.h adds its own names on top of them.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
