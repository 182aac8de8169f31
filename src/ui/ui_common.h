#pragma once
// What the main window and its parts share: the poster to the user-interface thread and a few
// small text and file-name functions.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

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
// One argument of FillText: a text, or a whole number written in decimal.
struct TextArg {
  TextArg(std::wstring t) : text(std::move(t)) {}
  TextArg(const wchar_t* t) : text(t) {}
  template <typename Number, std::enable_if_t<std::is_integral_v<Number>, int> = 0>
  TextArg(Number n) : text(std::to_wstring(n)) {}
  std::wstring text;
};
// The format (a string-table text) with each %s or %d replaced by the next argument, in order;
// a placeholder without an argument stays as it stands.
std::wstring FillText(const wchar_t* format, std::initializer_list<TextArg> args);
// True for the extensions shown in the viewer (.ply, .splat, .spz, .ksplat, .sog, ASCII
// case-insensitive).
bool IsSplatFile(const std::wstring& path);
// The loaded ONNX Runtime offers the CUDA execution provider.
bool CudaProviderOffered();
// The last component of a path separated by "\" or "/".
std::wstring FileNameOf(const std::wstring& path);

}  // namespace quorvel
