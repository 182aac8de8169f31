// The settings store on Linux: one JSON object in $XDG_CONFIG_HOME/Quorvel/settings.json.
// Text values are JSON strings, 32-bit numbers JSON integers from 0 to 4294967295; any other
// JSON value reads as "wrong type". Writes replace the file atomically (temporary file in the
// same folder, then ReplaceFile's durable replacement: fsync, rename, fsync of the folder), so a
// crash mid-save leaves the old record.
#include "platform/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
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

std::optional<SettingsSnapshot> ReadSettingsStore() {
  std::filesystem::path file = SettingsStoreFile();
  if (file.empty()) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::string bytes;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
  } catch (const std::exception&) {  // a read error of the stream buffer
    return std::nullopt;
  }

  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;  // unparsable or not a record

  SettingsSnapshot snapshot;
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
  return snapshot;
}

bool WriteSettingsStore(const std::vector<NamedSettingsValue>& record) {
  std::filesystem::path file = SettingsStoreFile();
  if (file.empty()) return false;
  std::filesystem::path folder = file.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;

  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const NamedSettingsValue& entry : record) {
    if (const auto* text = std::get_if<std::wstring>(&entry.value)) {
      document[entry.name] = Utf8FromWide(*text);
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
