#pragma once
// EXIF orientation of an image file.
#include <cstdint>
#include <string>

namespace quorvel {

// The value of EXIF tag 0x0112 (Orientation) of the file, or 1 when the file cannot be read,
// has no such tag or the tag is not one unsigned 16-bit value.
int32_t ReadImageOrientation(const std::wstring& path);

// What turns a picture stored with an EXIF orientation upright: first a clockwise turn by a
// number of quarter turns (0 to 3), then, when `mirror` is set, a flip left to right.
struct UprightTurn {
  int clockwiseQuarters = 0;
  bool mirror = false;
};

constexpr UprightTurn UprightTurnFor(int32_t orientation) {
  switch (orientation) {
    case 2: return {0, true};
    case 3: return {2, false};
    case 4: return {2, true};
    case 5: return {1, true};
    case 6: return {1, false};
    case 7: return {3, true};
    case 8: return {3, false};
    default: return {0, false};
  }
}

}  // namespace quorvel
