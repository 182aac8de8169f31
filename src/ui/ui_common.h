#pragma once
// What the main window and its parts share: the poster to the user-interface thread and a few
// small text and file-name functions.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/toolkit.h"

namespace quorvel {

// Hands work to the user-interface thread; it runs only while the main window lives. Workers
// hold a copy, so a report that arrives after the window has gone touches nothing of it.
struct UiPoster {
  toolkit::Ui* ui;
  std::shared_ptr<bool> alive;
  void operator()(std::function<void()> work) const;
};

// Steady-clock nanoseconds.
std::int64_t SteadyNowNs();
// Formats a wide printf format with one int argument into a buffer of `capacity` characters.
std::wstring FormatInt(const wchar_t* format, int value, std::size_t capacity = 256);
// True for the extensions shown in the viewer (.ply, .splat, .spz, .ksplat, .sog, ASCII
// case-insensitive).
bool IsSplatFile(const std::wstring& path);
// The loaded ONNX Runtime offers the CUDA execution provider.
bool CudaProviderOffered();
// The last component of a path separated by "\" or "/".
std::wstring FileNameOf(const std::wstring& path);

}  // namespace quorvel
