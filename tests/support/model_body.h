#pragma once
// Bodies for download tests that pass the downloader's model check: an ONNX envelope (the IR
// version, a graph field whose payload is filler, then an operator set import) of an exact size.
#include <cstddef>
#include <string>

namespace quorvel::test {

inline std::string Varint(std::size_t value) {
  std::string out;
  do {
    const auto low = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    out += static_cast<char>(value ? low | 0x80 : low);
  } while (value);
  return out;
}

// The operator set import that ends every ModelBody: opset_import { version: 17 }.
inline const std::string kOpsetImport("\x42\x02\x10\x11", 4);

// size >= 8 bytes; the graph's payload bytes are (i * 131 + i / 7) & 0xff.
inline std::string ModelBody(std::size_t size) {
  for (std::size_t n = 1; n <= 5; ++n) {
    if (size < 3 + n + kOpsetImport.size()) break;
    const std::size_t payload = size - 3 - n - kOpsetImport.size();
    if (Varint(payload).size() != n) continue;
    std::string body = std::string("\x08\x07\x3a", 3) + Varint(payload);
    for (std::size_t i = 0; i < payload; ++i) body += static_cast<char>((i * 131 + i / 7) & 0xff);
    return body + kOpsetImport;
  }
  return {};
}

}  // namespace quorvel::test
