#pragma once
// The execution provider numbers: AppSettings::executionProvider stores them and the conversion
// calls take them. Any number other than kProviderCuda runs on the CPU.
#include <cstdint>

namespace quorvel {

inline constexpr std::int32_t kProviderCpu = 0;
inline constexpr std::int32_t kProviderCuda = 1;

}  // namespace quorvel
