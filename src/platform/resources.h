#pragma once
// Raw-data resources (RT_RCDATA) that the running executable carries in its own module, on
// systems whose executables have them (Windows).
#include <span>

namespace quorvel {

// The bytes of raw-data resource `id` of the executable; empty when it has no such resource or
// the resource is empty. The bytes stay valid until the process ends.
std::span<const unsigned char> ExecutableRawResource(int id);

}  // namespace quorvel
