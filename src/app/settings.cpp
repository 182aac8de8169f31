/*
 * Moves the user's choices between the fields of AppSettings and the per-user store, as named
 * values that are either text or 32-bit numbers. Load reads a snapshot, replaces unusable values
 * with defaults and keeps the resulting record in loaded_. Save builds a fresh record and, when
 * the store cannot be read, compares it with loaded_ to find what changed since. Load therefore
 * has to run before Save for that comparison to work. Doubles travel as text through the two
 * conversion functions here.
 */
#include "app/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "platform/settings_store.h"
#include "platform/text.h"

namespace quorvel {
namespace {

// A text value, cut at its first null character; the fallback when absent or of another type.
void ReadTextValue(const SettingsSnapshot& store, const char* name, std::wstring& destination,
                   const std::wstring& fallback) {
  std::wstring text;
  if (store.ReadText(name, text) != SettingsRead::Ok) {
    destination = fallback;
    return;
  }
  if (std::size_t null = text.find(L'\0'); null != std::wstring::npos) text.resize(null);
  destination = std::move(text);
}

// The empty fallback makes an absent value look like empty text, so absent, empty and unparsable
// text all end in the numeric fallback.
void ReadDoubleValue(const SettingsSnapshot& store, const char* name, double& destination,
                     double fallback) {
  std::wstring text;
  ReadTextValue(store, name, text, std::wstring());
  double value = 0.0;
  destination = !text.empty() && ParseSettingsDouble(text, value) ? value : fallback;
}

// A 32-bit number; the listed fallback (not the current value) when absent or of another type.
std::uint32_t ReadNumberValue(const SettingsSnapshot& store, const char* name,
                              std::uint32_t fallback) {
  std::uint32_t value = 0;
  return store.ReadNumber(name, value) == SettingsRead::Ok ? value : fallback;
}

// A stored number above the int range turns negative here, 4294967295 becoming -1, which the range
// checks in Load then reject.
int ToInt(std::uint32_t value) { return static_cast<int>(value); }
std::uint32_t ToNumber(int value) { return static_cast<std::uint32_t>(value); }
std::uint32_t ToNumber(bool value) { return value ? 1u : 0u; }

// Both bounds are included. One unsigned comparison covers both ends: for 3 to 10, the value 2
// gives 2 - 3 = 4294967295, which exceeds 7 and fails. Needs low <= high.
bool InRange(int value, int low, int high) {
  return static_cast<unsigned>(value) - static_cast<unsigned>(low) <=
         static_cast<unsigned>(high) - static_cast<unsigned>(low);
}

}  // namespace

std::wstring FormatSettingsDouble(double value) {
  std::ostringstream out;
  // Keeps the decimal point a '.' under any global locale, as std::from_chars in
  // ParseSettingsDouble expects.
  out.imbue(std::locale::classic());
  out << value;
  return WideFromUtf8(out.str());
}

// Leaves out untouched on failure.
bool ParseSettingsDouble(const std::wstring& text, double& out) {
  // The leading ASCII part is all a number can use; the "C" locale's white space is skipped.
  std::size_t start = text.find_first_not_of(L" \t\n\v\f\r");
  if (start == std::wstring::npos) return false;
  std::string ascii;
  for (std::size_t i = start; i < text.size() && text[i] > 0 && text[i] < 0x80; ++i) {
    ascii.push_back(static_cast<char>(text[i]));
  }
  std::string_view number(ascii);
  // std::from_chars accepts no leading plus, so one is dropped: "+5" parses as 5, while "+-5"
  // keeps its plus and fails.
  if (number.size() >= 2 && number[0] == '+' && number[1] != '-' && number[1] != '+') {
    number.remove_prefix(1);
  }
  double value = 0.0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // std::from_chars also reads "inf" and "nan", hence the finite check.
  if (error != std::errc() || end == number.data() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

AppSettings::AppSettings() {
  std::optional<std::filesystem::path> documents = DocumentsFolder();
  outputDir = WideFromPath((documents ? *documents : FallbackDocumentsFolder()) / "Quorvel");
}

// The number and double fallbacks repeat the field defaults in settings.h, so change both
// together.
void AppSettings::Load() {
  std::optional<SettingsSnapshot> opened = ReadSettingsStore();
  if (!opened) {
    loaded_ = Record();
    return;
  }
  const SettingsSnapshot& store = *opened;

  ReadTextValue(store, "modelPath", modelPath, std::wstring());
  // The current value is its own fallback here, which keeps the folder set by the constructor.
  ReadTextValue(store, "outputDir", outputDir, outputDir);
  ReadTextValue(store, "outputFilename", outputFilename, outputFilename);
  stereoMode = ToInt(ReadNumberValue(store, "stereoMode", 0));
  isSwapped = ReadNumberValue(store, "isSwapped", 0) != 0;
  ReadDoubleValue(store, "focus", focus, 0.0);
  ReadDoubleValue(store, "depth", depth, 30.0);
  isSharpMode = ReadNumberValue(store, "isSharpMode", 1) != 0;
  executionProvider = ToInt(ReadNumberValue(store, "executionProvider", kProviderCpu));
  useExternalMonitor = ReadNumberValue(store, "useExternalMonitor", 0) != 0;
  lkgTilesX = ToInt(ReadNumberValue(store, "lkgTilesX", 7));
  lkgTilesY = ToInt(ReadNumberValue(store, "lkgTilesY", 6));
  useModelCache = ReadNumberValue(store, "useModelCache", 1) != 0;

  if (!InRange(lkgTilesX, 3, 10)) lkgTilesX = 7;
  if (!InRange(lkgTilesY, 3, 10)) lkgTilesY = 6;
  // The rest of the program knows only these stereo modes and providers.
  if (!InRange(stereoMode, 0, kStereoModeCount - 1)) stereoMode = 0;
  if (!InRange(executionProvider, kProviderCpu, kProviderCuda)) executionProvider = kProviderCpu;
  // Recorded after the corrections above, so a replaced value does not count as a user's change in
  // Save.
  loaded_ = Record();
}

// The names must match those Load reads.
std::vector<NamedSettingsValue> AppSettings::Record() const {
  return {
      {"modelPath", modelPath},
      {"outputDir", outputDir},
      {"outputFilename", outputFilename},
      {"stereoMode", ToNumber(stereoMode)},
      {"isSwapped", ToNumber(isSwapped)},
      {"focus", FormatSettingsDouble(focus)},
      {"depth", FormatSettingsDouble(depth)},
      {"isSharpMode", ToNumber(isSharpMode)},
      {"executionProvider", ToNumber(executionProvider)},
      {"useExternalMonitor", ToNumber(useExternalMonitor)},
      {"lkgTilesX", ToNumber(lkgTilesX)},
      {"lkgTilesY", ToNumber(lkgTilesY)},
      {"useModelCache", ToNumber(useModelCache)},
  };
}

bool AppSettings::Save() const {
  std::vector<NamedSettingsValue> record = Record();
  if (SettingsStoreUnreadable()) {
    // Without an earlier Load there is nothing to compare with, and the full record is written.
    if (loaded_) {
      std::erase_if(record, [this](const NamedSettingsValue& entry) {
        return std::any_of(loaded_->begin(), loaded_->end(), [&](const NamedSettingsValue& was) {
          // Doubles compare as formatted text, so 30 and 30.0000001 count as equal.
          return was.name == entry.name && was.value == entry.value;
        });
      });
      if (record.empty()) return true;  // nothing the user chose: the file stays as it is
    }
    const std::filesystem::path aside = SetAsideSettingsStore();
    // Gives up before writing, so the unreadable store is not overwritten when it could not be set
    // aside.
    if (aside.empty()) return false;
    std::fprintf(stderr, "quorvel: the settings file could not be read; it is kept as %s\n",
                 Utf8PathFromWide(WideFromPath(aside)).c_str());
  }
  return WriteSettingsStore(record);
}

}  // namespace quorvel
