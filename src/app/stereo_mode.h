#pragma once
// The stereo mode numbers of AppSettings::stereoMode. The numbers are stored in the settings and
// sent to the viewer page as they are, so they never change; only the Looking Glass mode is
// treated apart by the native side (it shows the second view).

namespace quorvel {

inline constexpr int kStereoModeLookingGlass = 7;
inline constexpr int kStereoModeCount = 8;  // modes 0..kStereoModeCount-1

}  // namespace quorvel
