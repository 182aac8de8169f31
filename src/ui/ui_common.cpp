/*
 * Helpers without state of their own, apart from the poster, which carries the toolkit's queue and
 * a shared flag. The splat test builds on the file-name split, so a dot in a folder name never
 * counts as an extension.
 */
#include "ui/ui_common.h"

#include <chrono>

namespace quorvel {

void UiPoster::operator()(std::function<void()> work) const {
  ui->Post([alive = alive, work = std::move(work)] {
    // Read when the work runs, not when it is posted, so work already queued when the flag drops
    // is skipped.
    if (*alive) work();
  });
}

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::wstring FillText(const wchar_t* format, std::initializer_list<TextArg> args) {
  std::wstring out;
  auto next = args.begin();
  for (const wchar_t* c = format; *c != L'\0'; ++c) {
    // "%%" is not folded: "%d%%" with 5 gives "5%%".
    if (c[0] == L'%' && (c[1] == L's' || c[1] == L'd') && next != args.end()) {
      out += (next++)->text;
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsSplatFile(const std::wstring& path) {
  const std::wstring name = FileNameOf(path);
  const std::size_t dot = name.rfind(L'.');
  // ".ply" alone has no extension; "a.PLY" passes.
  if (dot == std::wstring::npos || dot == 0) return false;
  std::wstring ext = name.substr(dot);
  for (wchar_t& c : ext) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return ext == L".ply" || ext == L".splat" || ext == L".spz" || ext == L".ksplat" ||
         ext == L".sog";
}

}  // namespace quorvel
