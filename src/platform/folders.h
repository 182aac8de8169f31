#pragma once
// Known folders of the current user, the program's own folder, the user-interface language and
// the identity of processes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The user's documents folder. On Linux: XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs (or
// $XDG_CONFIG_HOME/user-dirs.dirs), else the home folder. Empty when it cannot be resolved.
std::optional<std::filesystem::path> DocumentsFolder();

// Root under which an unresolvable documents folder is replaced: "C:\" on Windows, the temporary
// folder on Linux.
std::filesystem::path FallbackDocumentsFolder();

// The roaming application data folder: %APPDATA%, or $XDG_DATA_HOME (~/.local/share when unset).
std::filesystem::path RoamingAppDataFolder();

// The local (not roaming) application data folder: %LOCALAPPDATA%; on Linux the same folder as
// RoamingAppDataFolder. For data that must not live on a network share.
std::filesystem::path LocalAppDataFolder();

// The program's folder for data it can make again (kept run times, optimised model copies):
// %LOCALAPPDATA%\Quorvel on Windows, $XDG_CACHE_HOME/quorvel (~/.cache/quorvel) on Linux.
// Empty when it cannot be resolved. Not created.
std::filesystem::path UserCacheFolder();

// The user's temporary folder ($TMPDIR or /tmp on Linux).
std::filesystem::path TempFolder();

// The folder of the running executable (/proc/self/exe on Linux). Empty when unknown.
std::filesystem::path ProgramFolder();

// The user's default user-interface language as a Windows language id (primary id in the low 10
// bits: 0x11 Japanese). On Linux the first of LANGUAGE (a colon list: its first entry), LC_ALL,
// LC_MESSAGES and LANG that is set and non-empty decides: "ja…" gives 0x0411, anything else
// 0x0409.
std::uint16_t UserDefaultUiLanguage();

// True when the primary language of a language id is Japanese (id & 0x3FF == 0x11).
constexpr bool IsJapaneseLanguage(std::uint16_t languageId) {
  return (languageId & 0x3FFu) == 0x11u;
}

// Creates a new folder in `parent` whose name is `prefix` followed by a unique ending, readable
// and writable by the current user only (never an existing folder or link). Empty on failure.
std::optional<std::filesystem::path> CreateUniqueFolder(const std::filesystem::path& parent,
                                                        const std::string& prefix);

// This process's id, and whether a process with the given id is running.
std::uint32_t CurrentProcessId();
bool ProcessExists(std::uint32_t processId);

}  // namespace quorvel
