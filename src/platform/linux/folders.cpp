// Known folders, the program folder, the UI language and process identity on Linux (XDG).
#include "platform/folders.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel {
namespace {

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::filesystem::path HomeFolder() {
  std::string home = EnvValue("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

// An XDG base directory: the variable when it holds an absolute path, else home + fallback.
std::filesystem::path XdgBaseFolder(const char* variable, const char* homeRelativeFallback) {
  std::filesystem::path value = EnvValue(variable);
  if (value.is_absolute()) return value;
  std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  return home / homeRelativeFallback;
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: a shell assignment of a double-quoted
// text that is either absolute or starts with "$HOME/". Empty when absent or malformed.
std::filesystem::path DocumentsFromUserDirs(const std::filesystem::path& file,
                                            const std::filesystem::path& home) {
  std::ifstream in(file);
  std::string line;
  std::filesystem::path found;
  while (std::getline(in, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (!text.starts_with(kKey)) continue;
    text.remove_prefix(kKey.size());
    if (text.size() < 2 || text.front() != '"') continue;
    std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value;
    for (std::size_t i = 1; i < close; ++i) {
      if (text[i] == '\\' && i + 1 < close) ++i;  // shell escapes inside double quotes
      value.push_back(text[i]);
    }
    constexpr std::string_view kHome = "$HOME";
    if (std::string_view(value).starts_with(kHome) &&
        (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      if (home.empty()) continue;
      std::string rest = value.substr(kHome.size());
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      found = rest.empty() ? home : home / rest;
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
    // The last assignment wins, as when the file is sourced by a shell.
  }
  return found;
}

// The first entry of a colon-separated LANGUAGE list that is not empty.
std::string_view FirstListEntry(std::string_view list) {
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    if (!entry.empty()) return entry;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return {};
}

// "ja", "ja_JP", "ja_JP.UTF-8", "ja@…" name Japanese; "jam…" (another language) does not.
bool NamesJapanese(std::string_view locale) {
  if (!locale.starts_with("ja")) return false;
  return locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@';
}

}  // namespace

std::optional<std::filesystem::path> DocumentsFolder() {
  std::filesystem::path home = HomeFolder();
  std::filesystem::path config = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    std::filesystem::path documents = DocumentsFromUserDirs(config / "user-dirs.dirs", home);
    if (!documents.empty()) return documents;
  }
  if (!home.empty()) return home;
  return std::nullopt;
}

std::filesystem::path FallbackDocumentsFolder() { return TempFolder(); }

std::filesystem::path UserCacheFolder() {
  const std::filesystem::path base = XdgBaseFolder("XDG_CACHE_HOME", ".cache");
  return base.empty() ? base : base / "quorvel";
}

std::filesystem::path RoamingAppDataFolder() {
  std::filesystem::path data = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
  return data.empty() ? TempFolder() : data;
}

std::filesystem::path LocalAppDataFolder() { return RoamingAppDataFolder(); }

std::filesystem::path TempFolder() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temp;
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

std::uint16_t UserDefaultUiLanguage() {
  constexpr std::uint16_t kJapanese = 0x0411;
  constexpr std::uint16_t kEnglish = 0x0409;
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = EnvValue(variable);
    std::string_view locale =
        std::string_view(variable) == "LANGUAGE" ? FirstListEntry(value) : std::string_view(value);
    if (locale.empty()) continue;
    return NamesJapanese(locale) ? kJapanese : kEnglish;
  }
  return kEnglish;
}

std::optional<std::filesystem::path> CreateUniqueFolder(const std::filesystem::path& parent,
                                                        const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mode 0700
  return std::filesystem::path(pattern);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

bool ProcessExists(std::uint32_t processId) {
  if (processId == 0 || processId > static_cast<std::uint32_t>(INT32_MAX)) return false;
  if (kill(static_cast<pid_t>(processId), 0) == 0) return true;
  return errno == EPERM;  // exists, but belongs to someone else
}

}  // namespace quorvel
