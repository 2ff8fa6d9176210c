// The program's version line, printed by -v.
#pragma once

inline constexpr const char* kVexoVersionLine = "Quillet\u2122 Win32 2.1.2117";
