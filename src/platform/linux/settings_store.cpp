// The settings store on Linux: one JSON object in $XDG_CONFIG_HOME/Quorvel/settings.json.
// Text values are JSON strings, 32-bit numbers JSON integers from 0 to 4294967295; any other
// JSON value reads as "wrong type". Writes replace the file atomically (temporary file in the
// same folder, then ReplaceFile's durable replacement: fsync, rename, fsync of the folder), so a
// crash mid-save leaves the old record. A settings.json that is a link stays one: the file it
// names is replaced.
#include "platform/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::filesystem::path SettingsStoreFile() {
  std::filesystem::path config;
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr) config = value;
  if (!config.is_absolute()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      const passwd* entry = getpwuid(getuid());
      home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') return {};
    config = std::filesystem::path(home) / ".config";
  }
  return config / "Quorvel" / "settings.json";
}

namespace {

enum class StoreState { Absent, Unreadable, Ok };

// The file the store's path names, links followed (also to a file that does not exist yet).
std::filesystem::path StoreTarget() {
  std::filesystem::path file = SettingsStoreFile();
  for (int hops = 0; hops < 40 && !file.empty(); ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(file, error)) break;
    const std::filesystem::path next = std::filesystem::read_symlink(file, error);
    if (error) break;
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  return file;
}

constexpr char kBytesSuffix[] = "Bytes";

bool NeedsBytes(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c >= 0xDC80 && c <= 0xDCFF) return true;  // a byte that is no UTF-8 (platform/text.h)
  }
  return false;
}

std::string PercentEncoded(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (b == '%' || b < 0x20 || b >= 0x80) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// False for text that is not what PercentEncoded writes.
bool PercentDecoded(const std::string& text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return true;
}

StoreState LoadStore(SettingsSnapshot& snapshot) {
  const std::filesystem::path file = SettingsStoreFile();
  if (file.empty()) return StoreState::Absent;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return StoreState::Absent;
  // A folder or a device there is nothing of ours to keep; a save will say it cannot write.
  if (status.type() != std::filesystem::file_type::regular) return StoreState::Absent;
  std::string bytes;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return StoreState::Unreadable;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return StoreState::Unreadable;
  } catch (const std::exception&) {  // a read error of the stream buffer
    return StoreState::Unreadable;
  }

  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return StoreState::Unreadable;  // unparsable or not a record

  for (const auto& [name, value] : document.items()) {
    if (value.is_string()) {
      snapshot.Set(name, WideFromUtf8(value.get_ref<const std::string&>()));
    } else if (value.is_number_unsigned() &&
               value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      snapshot.Set(name, static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    } else {
      snapshot.SetUnusable(name);
    }
  }
  // A text's exact bytes, where it had some that are no UTF-8; only while the readable text
  // still matches them (someone who edits the file edits that one).
  for (const auto& [name, value] : document.items()) {
    const std::size_t suffix = sizeof kBytesSuffix - 1;
    if (!value.is_string() || name.size() <= suffix ||
        name.compare(name.size() - suffix, suffix, kBytesSuffix) != 0) {
      continue;
    }
    const auto plain = document.find(name.substr(0, name.size() - suffix));
    std::string raw;
    if (plain == document.end() || !plain->is_string() ||
        !PercentDecoded(value.get_ref<const std::string&>(), raw)) {
      continue;
    }
    const std::wstring exact = WidePathFromUtf8(raw);
    if (Utf8FromWide(exact) == plain->get_ref<const std::string&>()) {
      snapshot.Set(plain.key(), exact);
    }
  }
  return StoreState::Ok;
}

}  // namespace

std::optional<SettingsSnapshot> ReadSettingsStore() {
  SettingsSnapshot snapshot;
  if (LoadStore(snapshot) != StoreState::Ok) return std::nullopt;
  return snapshot;
}

bool SettingsStoreUnreadable() {
  SettingsSnapshot ignored;
  return LoadStore(ignored) == StoreState::Unreadable;
}

std::filesystem::path SetAsideSettingsStore() {
  const std::filesystem::path file = StoreTarget();
  if (file.empty()) return {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = {};
  if (gmtime_r(&now, &utc) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0) {
    return {};
  }
  std::filesystem::path aside = file;
  aside += std::string(".bad-") + stamp;
  std::error_code error;
  for (int n = 2; std::filesystem::symlink_status(aside, error).type() !=
                  std::filesystem::file_type::not_found;
       ++n) {
    if (n > 100) return {};
    aside = file;
    aside += std::string(".bad-") + stamp + "-" + std::to_string(n);
  }
  std::filesystem::rename(file, aside, error);
  return error ? std::filesystem::path() : aside;
}

bool WriteSettingsStore(const std::vector<NamedSettingsValue>& record) {
  const std::filesystem::path link = SettingsStoreFile();
  if (link.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(link.parent_path(), error);
  if (error) return false;
  const std::filesystem::path file = StoreTarget();
  const std::filesystem::path folder = file.parent_path();

  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const NamedSettingsValue& entry : record) {
    if (const auto* text = std::get_if<std::wstring>(&entry.value)) {
      document[entry.name] = Utf8FromWide(*text);
      if (NeedsBytes(*text)) {
        document[entry.name + kBytesSuffix] = PercentEncoded(Utf8PathFromWide(*text));
      }
    } else {
      document[entry.name] = std::get<std::uint32_t>(entry.value);
    }
  }
  std::string bytes = document.dump(2) + "\n";

  std::string temp = (folder / "settings.json.XXXXXX").string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  ok = (close(fd) == 0) && ok;
  if (ok) ok = !ReplaceFile(temp, file, Replacement::Durable);
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace quorvel
