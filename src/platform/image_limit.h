#pragma once
// The largest picture the program decodes, for a conversion or a preview.

namespace quorvel {

// In pixels: a 200-megapixel camera's photo fits. A file states its size in a few bytes and
// can state any; every decoded pixel costs 4 bytes or more.
inline constexpr long long kMaxImagePixels = 200'000'000;

}  // namespace quorvel
