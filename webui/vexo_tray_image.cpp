#include "webui/vexo_tray_image.h"

#include <array>

namespace {

constexpr u32 kSide = 16;
constexpr u32 kPixelCount = kSide * kSide;

// One letter per pixel, so that the picture can be read and drawn in the source.
constexpr const char* kRows[kSide] = {
    ".....gggggg.....",  //
    ".....gkggkg.....",  //
    ".....gggggg.....",  //
    "...bbbbbbbbbb...",  //
    "...bbbbbbbbbb...",  //
    "...bbbbbbwwbb...",  //
    "...bbbbbbwbwb...",  //
    "...bbbbbbwbbb...",  //
    "...bbbbbbwbbb...",  //
    "...bbbbbbwbbb...",  //
    "...bbbbwwwbbb...",  //
    "...bbbwwwwbbb...",  //
    "...bbbbwwbbbb...",  //
    "...bbbbbbbbbb...",  //
    "...bbbbbbbbbb...",  //
    "....bbbbbbbb....",  //
};

constexpr u32 colourOf(char letter) {
  switch (letter) {
    case 'g':  // the plug's metal
      return 0xFFB4B4BC;
    case 'k':  // the plug's holes
      return 0xFF303038;
    case 'b':  // the drive's body
      return 0xFF2462C8;
    case 'w':  // the note
      return 0xFFFFFFFF;
    default:  // around the drive: transparent
      return 0x00000000;
  }
}

constexpr std::array<u32, kPixelCount> paint() {
  std::array<u32, kPixelCount> pixels{};
  for (u32 row = 0; row < kSide; ++row) {
    for (u32 column = 0; column < kSide; ++column) {
      pixels[row * kSide + column] = colourOf(kRows[row][column]);
    }
  }
  return pixels;
}

constexpr std::array<u32, kPixelCount> kPixels = paint();

}  // namespace

const VexoRgbaImage vexoTrayImage{kSide, kSide, kPixels.data()};
