#pragma once
// Raw-data resources (RT_RCDATA) that the running executable carries in its own module, on
// systems whose executables have them (Windows).
#include <filesystem>
#include <span>

namespace quorvel {

// The bytes of raw-data resource `id` of the executable; empty when it has no such resource or
// the resource is empty. The bytes stay valid until the process ends.
std::span<const unsigned char> ExecutableRawResource(int id);

// Loads the library at `path` for the rest of the process, so that later look-ups by its bare
// file name find this copy. False when it cannot be loaded.
bool LoadLibraryAt(const std::filesystem::path& path);

}  // namespace quorvel
