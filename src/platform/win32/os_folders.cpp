// Known folders through the shell, the program folder from the module name, the temporary
// folder, the user-interface language and process identity.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/folders.h"

namespace quorvel {
namespace {

std::optional<std::filesystem::path> KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0') folder = std::filesystem::path(raw);
  CoTaskMemFree(raw);  // also required after a failure; null is fine
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> DocumentsFolder() { return KnownFolder(FOLDERID_Documents); }

std::filesystem::path FallbackDocumentsFolder() { return std::filesystem::path(L"C:\\"); }

namespace {

// The known folder, or without the shell's answer the environment variable the shell sets.
std::filesystem::path KnownFolderOrVariable(REFKNOWNFOLDERID id, const wchar_t* variable) {
  if (auto folder = KnownFolder(id)) return *folder;
  std::wstring value(MAX_PATH, L'\0');
  DWORD n = GetEnvironmentVariableW(variable, value.data(), static_cast<DWORD>(value.size()));
  if (n > value.size()) {
    value.resize(n);
    n = GetEnvironmentVariableW(variable, value.data(), static_cast<DWORD>(value.size()));
  }
  if (n == 0 || n >= value.size()) return {};
  value.resize(n);
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path RoamingAppDataFolder() {
  return KnownFolderOrVariable(FOLDERID_RoamingAppData, L"APPDATA");
}

std::filesystem::path LocalAppDataFolder() {
  return KnownFolderOrVariable(FOLDERID_LocalAppData, L"LOCALAPPDATA");
}

std::filesystem::path UserCacheFolder() {
  const std::filesystem::path local = LocalAppDataFolder();
  return local.empty() ? local : local / L"Quorvel";
}

std::filesystem::path TempFolder() {
  // GetTempPathW answers at most MAX_PATH + 1 characters including the terminator.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0 || n >= buffer.size()) return std::filesystem::temp_directory_path();
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

std::filesystem::path ProgramFolder() {
  // The module name can exceed MAX_PATH (long-path prefix): grow until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::uint16_t UserDefaultUiLanguage() { return GetUserDefaultUILanguage(); }

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool ProcessExists(std::uint32_t processId) {
  if (processId == 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) {
    // A process of another user (or a protected one) exists but may not be opened.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  // Until it has ended the handle is not signalled (exit codes can be anything, even 259).
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace quorvel
