// The settings store in the registry: HKEY_CURRENT_USER\Software\Quorvel, texts as REG_SZ,
// numbers as REG_DWORD.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/settings_store.h"
#include "platform/text.h"

namespace quorvel {
namespace {

constexpr wchar_t kKeyPath[] = L"Software\\Quorvel";

class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The text of REG_SZ data: up to its first null, also when the stored data has none.
std::wstring TextFromData(const std::vector<BYTE>& data, DWORD size) {
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  const auto end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

}  // namespace

std::optional<SettingsSnapshot> ReadSettingsStore() {
  Key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD maxName = 0;
  DWORD maxData = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  SettingsSnapshot snapshot;
  std::vector<wchar_t> name;
  std::vector<BYTE> data;
  DWORD index = 0;
  for (;;) {
    // Sizes come from the key's own report; a value written meanwhile can be larger.
    name.assign(maxName + 1, L'\0');
    data.assign(maxData + sizeof(wchar_t), 0);
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr,
                                         &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      maxName = std::max<DWORD>(maxName * 2, 256);
      maxData = std::max<DWORD>(maxData * 2, 4096);
      if (maxData > (DWORD{64} << 20)) break;
      continue;  // the same value again, with larger buffers
    }
    if (status != ERROR_SUCCESS) break;
    std::string valueName = Utf8FromWide(std::wstring_view(name.data(), nameLength));
    if (type == REG_SZ) {
      snapshot.Set(std::move(valueName), TextFromData(data, size));
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, data.data(), sizeof number);
      snapshot.Set(std::move(valueName), static_cast<std::uint32_t>(number));
    } else {
      // REG_EXPAND_SZ, REG_QWORD, a DWORD of another size, binary data, ...
      snapshot.SetUnusable(std::move(valueName));
    }
    ++index;
  }
  return snapshot;
}

bool WriteSettingsStore(const std::vector<NamedSettingsValue>& record) {
  Key key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, key.out(), nullptr) != ERROR_SUCCESS ||
      key.get() == nullptr) {
    return false;
  }
  bool wroteAny = record.empty();
  for (const auto& entry : record) {
    const std::wstring name = WideFromUtf8(entry.name);
    LSTATUS status;
    if (const auto* text = std::get_if<std::wstring>(&entry.value)) {
      // Stored with the terminating null: (characters + 1) * 2 bytes.
      const auto bytes = static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t));
      status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(text->c_str()), bytes);
    } else {
      const DWORD number = std::get<std::uint32_t>(entry.value);
      status = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    // One failed value does not stop the others.
    wroteAny = wroteAny || status == ERROR_SUCCESS;
  }
  return wroteAny;
}

std::filesystem::path SettingsStoreFile() { return {}; }

// A registry key that exists is read value by value; there is no unreadable whole to keep.
bool SettingsStoreUnreadable() { return false; }

std::filesystem::path SetAsideSettingsStore() { return {}; }

}  // namespace quorvel
