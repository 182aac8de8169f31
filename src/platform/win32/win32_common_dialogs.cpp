// Message boxes, the open and save dialogs and the folder picker.
#include "platform/win32/win32_ui_internal.h"

namespace quorvel::toolkit::win32 {

// Wraps the modal Windows message box, file dialogs and folder picker, which block until the user
// answers. Portable options are turned into the flags and structures of each call, and the outcome
// comes back as an enum value or an optional path. An empty optional stands for cancelling and for
// failure alike, so callers cannot tell the two apart. Nothing is kept between calls.
MessageAnswer RunMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                         MessageIcon icon, MessageButtons buttons) {
  UINT type = buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK;
  switch (icon) {
    case MessageIcon::Error: type |= MB_ICONERROR; break;
    case MessageIcon::Warning: type |= MB_ICONWARNING; break;
    case MessageIcon::Question: type |= MB_ICONQUESTION; break;
    case MessageIcon::Information: type |= MB_ICONINFORMATION; break;
  }
  const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  // A box with one button has one answer, so even a failed call (0) gives Ok here. With YesNo a 0
  // falls through to Cancel.
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answer == IDYES) return MessageAnswer::Yes;
  if (answer == IDNO) return MessageAnswer::No;
  return MessageAnswer::Cancel;
}

std::optional<std::filesystem::path> RunFileDialog(HWND owner, bool save,
                                                   const FileDialogOptions& options) {
  // "name\0pattern\0...\0\0"
  std::wstring filter;
  for (const FileFilter& f : options.filters) {
    filter += f.name;
    filter += L'\0';
    filter += f.pattern;
    filter += L'\0';
  }
  filter += L'\0';
  std::vector<wchar_t> file(32768, L'\0');
  // The name is cut to 32767 characters so that the buffer keeps its final null. The dialog writes
  // the chosen path into the same buffer.
  const std::size_t copy = std::min(options.initialName.size(), file.size() - 1);
  std::copy_n(options.initialName.begin(), copy, file.begin());
  const std::wstring folder = options.initialFolder.wstring();

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = options.filters.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrDefExt = options.defaultExtension.empty() ? nullptr : options.defaultExtension.c_str();
  ofn.lpstrTitle = options.title.empty() ? nullptr : options.title.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  BOOL ok = FALSE;
  if (save) {
    if (options.overwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
    ok = GetSaveFileNameW(&ofn);
  } else {
    ofn.Flags |= OFN_FILEMUSTEXIST;
    ok = GetOpenFileNameW(&ofn);
  }
  if (!ok) return std::nullopt;
  return std::filesystem::path(std::wstring(file.data()));
}

std::optional<std::filesystem::path> RunFolderDialog(HWND owner, const std::wstring& title) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return std::nullopt;
  std::vector<wchar_t> path(MAX_PATH + 1, L'\0');
  const BOOL ok = SHGetPathFromIDListW(list, path.data());
  // The item list belongs to the caller. It is freed before the conversion is checked, so both
  // returns below leave nothing behind.
  CoTaskMemFree(list);
  if (!ok || path[0] == L'\0') return std::nullopt;
  return std::filesystem::path(std::wstring(path.data()));
}

}  // namespace quorvel::toolkit::win32
