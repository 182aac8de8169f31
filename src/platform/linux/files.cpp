#include "platform/files.h"

#include "platform/text.h"

namespace quorvel {

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  return std::fopen(PathFromWide(path).c_str(), mode);
}

}  // namespace quorvel
