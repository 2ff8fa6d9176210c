// The tray icon's built-in picture: a small blue Zindle, its plug at the top, with a
// white note on it.
//
//   QopIcon icon = makeIconFromRgba(vexoTrayImage);  // vexo_tray_icon.h
#pragma once

#include "libs/platform/qop_types.h"

// A picture of mWidth by mHeight pixel words, rows from the top. Each word is one pixel:
// alpha in the top byte, then red, green and blue in the lower bytes (0xAARRGGBB).
struct VexoRgbaImage {
  u32 mHeight;
  u32 mWidth;
  const u32* mPixels;
};

// 16 by 16.
extern const VexoRgbaImage vexoTrayImage;
