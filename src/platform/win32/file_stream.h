#pragma once
// A read-only COM stream over one file for the browser's resource responses: agile (the runtime
// reads it from its own threads), and opened with read and delete sharing so that the file shown
// can still be replaced or removed while the browser reads it. The handle is closed when the
// last reference goes.
#include <windows.h>

#include <objidl.h>

#include <cstdint>
#include <filesystem>

namespace quorvel::browser {

// The stream and the file's size, or a null stream when the file cannot be opened.
struct OpenedFile {
  IStream* stream = nullptr;  // one reference, owned by the caller
  std::uint64_t size = 0;
};
OpenedFile OpenFileStream(const std::filesystem::path& file);

}  // namespace quorvel::browser
