#pragma once
// The per-user store of typed settings values: text and 32-bit numbers, read with "absent",
// "wrong type" and "ok" told apart, written as one whole record.
//   Windows: the registry key HKEY_CURRENT_USER\Software\Quorvel (REG_SZ, REG_DWORD).
//   Linux:   $XDG_CONFIG_HOME/Quorvel/settings.json (~/.config when unset), a JSON object whose
//            text values are strings and whose numbers are integers 0 to 4294967295; the file is
//            replaced atomically on every write. A text that is no UTF-8 (a file name's bytes)
//            is written readably with U+FFFD for those bytes, and exactly as "<name>Bytes",
//            its bytes with '%', controls and bytes from 0x80 as %XX.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

using SettingsValue = std::variant<std::wstring, std::uint32_t>;

enum class SettingsRead { Absent, WrongType, Ok };

// The values found in the store when it was opened.
class SettingsSnapshot {
 public:
  void Set(std::string name, SettingsValue value) {
    if (auto* text = std::get_if<std::wstring>(&value)) {
      values_.insert_or_assign(std::move(name), std::move(*text));
    } else {
      values_.insert_or_assign(std::move(name), std::get<std::uint32_t>(value));
    }
  }
  // A value that exists but is neither a text nor a 32-bit number (a 64-bit number, a
  // REG_EXPAND_SZ text, a JSON float or list, ...): every read of it is WrongType.
  void SetUnusable(std::string name) { values_.insert_or_assign(std::move(name), std::monostate{}); }

  // A text value; numbers and unusable values are WrongType. `out` is untouched unless Ok.
  SettingsRead ReadText(std::string_view name, std::wstring& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return SettingsRead::Absent;
    const auto* text = std::get_if<std::wstring>(&it->second);
    if (text == nullptr) return SettingsRead::WrongType;
    out = *text;
    return SettingsRead::Ok;
  }
  // A 32-bit number; texts and unusable values are WrongType. `out` is untouched unless Ok.
  SettingsRead ReadNumber(std::string_view name, std::uint32_t& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return SettingsRead::Absent;
    const auto* number = std::get_if<std::uint32_t>(&it->second);
    if (number == nullptr) return SettingsRead::WrongType;
    out = *number;
    return SettingsRead::Ok;
  }

 private:
  std::map<std::string, std::variant<std::monostate, std::wstring, std::uint32_t>, std::less<>>
      values_;
};

struct NamedSettingsValue {
  std::string name;
  SettingsValue value;
};

// Opens the store for reading. Empty when it does not exist or cannot be opened or parsed.
std::optional<SettingsSnapshot> ReadSettingsStore();

// The store exists but cannot be read or parsed (a file cut short, garbage, no permission to
// read it). Its contents are the user's, not to be replaced by values nobody chose.
bool SettingsStoreUnreadable();

// Keeps an unreadable store out of the way of the next write: on Linux settings.json (its
// target, when it is a link) becomes settings.json.bad-<UTC time>. Returns the new name; empty
// when nothing could be moved (and on Windows, where the registry has no such state).
std::filesystem::path SetAsideSettingsStore();

// Replaces the store's contents with `record`. False when nothing could be written. A store
// that is a link stays one: its target is replaced.
bool WriteSettingsStore(const std::vector<NamedSettingsValue>& record);

// Where the Linux store lives; empty on Windows.
std::filesystem::path SettingsStoreFile();

}  // namespace quorvel
