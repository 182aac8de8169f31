#pragma once
// AppSettings: the user's choices that survive between runs, kept in the per-user settings store
// (registry key Software\Quorvel on Windows, $XDG_CONFIG_HOME/Quorvel/settings.json on Linux).
#include <optional>
#include <string>
#include <vector>

#include "app/stereo_mode.h"
#include "pipeline/execution_provider.h"
#include "platform/settings_store.h"

namespace quorvel {

struct AppSettings {
  // Every field at its default; outputDir is the documents folder followed by "Quorvel".
  AppSettings();

  std::wstring modelPath;                   // "" = no model chosen
  std::wstring outputDir;                   // last folder of the generate save dialog
  std::wstring outputFilename = L"output.ply";
  int stereoMode = 0;                       // see app/stereo_mode.h
  bool isSwapped = false;
  double focus = 0.0;                       // focus slider, -100..100
  double depth = 30.0;                      // depth slider, 0..200
  bool isSharpMode = true;
  bool useExternalMonitor = false;
  int lkgTilesX = 7;                        // Looking Glass quilt columns, 3..10
  int lkgTilesY = 6;                        // Looking Glass quilt rows, 3..10
  int executionProvider = kProviderCpu;     // pipeline/execution_provider.h
  bool useModelCache = true;                // optimised model copies in the user's cache folder

  // Overwrites each field whose stored value is present and acceptable. A store that does not
  // exist or cannot be read leaves every field as it is.
  void Load();
  // Writes all values as one record. False when the store could not be written. A store
  // that cannot be read is the user's record, not replaced by defaults: when no value differs
  // from what Load gave it stays as it is; otherwise it is set aside (settings.json.bad-<time>,
  // said once on standard error) and only the changed values are written.
  bool Save() const;

 private:
  std::vector<NamedSettingsValue> Record() const;
  std::optional<std::vector<NamedSettingsValue>> loaded_;  // the record as Load left it
};

// The formats of the double values: default stream formatting in the "C" locale (six
// significant digits: 30 → "30", 0.1234567 → "0.123457"), and parsing of the longest valid
// leading number ("45.5xyz" → 45.5). ParseSettingsDouble returns false for text without a
// number, for a number out of range and for infinities and NaN.
std::wstring FormatSettingsDouble(double value);
bool ParseSettingsDouble(const std::wstring& text, double& out);

}  // namespace quorvel
