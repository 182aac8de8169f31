// The settings store in HKEY_CURRENT_USER\Software\Quorvel and AppSettings over it, checked
// against the registry values themselves.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/settings_store.h"

namespace quorvel {
namespace {

constexpr wchar_t kKey[] = L"Software\\Quorvel";

// The type travels with the bytes because a value can have plausible content and still be refused
// for its type. The size counts bytes, not characters.
struct Raw {
  DWORD type;
  std::vector<BYTE> bytes;
};

// The bytes are copied in memory order, which is little-endian on Windows: 10 becomes 0A 00 00 00.
Raw Dword(DWORD v) {
  Raw r{REG_DWORD, std::vector<BYTE>(4)};
  std::memcpy(r.bytes.data(), &v, 4);
  return r;
}
Raw Qword(unsigned long long v) {
  Raw r{REG_QWORD, std::vector<BYTE>(8)};
  std::memcpy(r.bytes.data(), &v, 8);
  return r;
}
// A text with its terminating null, or (terminated = false) without it.
Raw Text(const std::wstring& text, DWORD type = REG_SZ, bool terminated = true) {
  // L"abc" gives 4 characters and 8 bytes with the null, 3 characters and 6 bytes without it.
  // Copying one character past size() is allowed because c_str() ends in a null.
  const size_t chars = text.size() + (terminated ? 1 : 0);
  Raw r{type, std::vector<BYTE>(chars * sizeof(wchar_t))};
  std::memcpy(r.bytes.data(), text.c_str(), r.bytes.size());
  return r;
}

// The result is ignored because the key may not exist yet. Given a subkey name, RegDeleteTreeW
// removes the key itself along with its values and subkeys.
void DeleteKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

// Creates the key if it is missing, otherwise opens it, so values from several calls add up. A
// failed ASSERT leaves this helper but not the test that called it.
void Put(const wchar_t* name, const Raw& raw) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, raw.type, raw.bytes.data(),
                           static_cast<DWORD>(raw.bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The value exactly as stored: its type and every byte.
std::optional<Raw> Get(const wchar_t* name) {
  HKEY key = nullptr;
  // A missing key and a missing value both come back as an empty optional.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  std::optional<Raw> raw;
  // The first query has no buffer and only asks for the size, the second fetches the bytes.
  // RegQueryValueExW is used because it adds no terminating null, which RegGetValueW would do for
  // a text stored without one.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    Raw value{type, std::vector<BYTE>(size)};
    if (RegQueryValueExW(key, name, nullptr, &type, value.bytes.data(), &size) == ERROR_SUCCESS) {
      value.bytes.resize(size);
      raw = std::move(value);
    }
  }
  RegCloseKey(key);
  return raw;
}

class RegistryStore : public ::testing::Test {
 protected:
  // Clearing here as well as in TearDown keeps values left by an interrupted run out of the next
  // test.
  void SetUp() override { DeleteKey(); }
  void TearDown() override { DeleteKey(); }
};

TEST_F(RegistryStore, WithoutTheKeyThereIsNoStoreAndAllDefaultsStay) {
  // A missing key is reported as no store at all, not as a store without values.
  EXPECT_FALSE(ReadSettingsStore().has_value());

  AppSettings s;
  s.Load();
  wchar_t profile[MAX_PATH] = {};
  // The expected folder is built from the same environment variable, so the check holds under any
  // account. The call returns 0 when the variable is missing.
  ASSERT_GT(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH), 0u);
  EXPECT_EQ(s.outputDir, std::wstring(profile) + L"\\Documents\\Quorvel");
  EXPECT_EQ(s.modelPath, L"");
  EXPECT_EQ(s.outputFilename, L"output.ply");
  EXPECT_EQ(s.stereoMode, 0);
  EXPECT_FALSE(s.isSwapped);
  EXPECT_EQ(s.focus, 0.0);
  EXPECT_EQ(s.depth, 30.0);
  EXPECT_TRUE(s.isSharpMode);
  EXPECT_FALSE(s.useExternalMonitor);
  EXPECT_EQ(s.lkgTilesX, 7);
  EXPECT_EQ(s.lkgTilesY, 6);
  EXPECT_EQ(s.executionProvider, 0);
}

TEST_F(RegistryStore, ReadsTextsAndDwordsAndRejectsOtherTypes) {
  Put(L"text", Text(L"C:\\\u30e2\u30c7\u30eb\\sharp.onnx"));
  // The registry does not enforce a terminating null on REG_SZ, so the reader must neither drop
  // the last character nor run past the end.
  Put(L"unterminated", Text(L"abc", REG_SZ, /*terminated=*/false));
  Put(L"empty", Text(L""));
  Put(L"number", Dword(0xFFFFFFFFu));
  Put(L"expand", Text(L"%USERPROFILE%\\m.onnx", REG_EXPAND_SZ));
  Put(L"qword", Qword(5));
  // The right type with only 2 of the 4 bytes; the next value has 4 bytes but the wrong type. Both
  // must fail, so type and size are each checked.
  Put(L"shortDword", Raw{REG_DWORD, {1, 0}});
  Put(L"binary", Raw{REG_BINARY, {1, 2, 3, 4}});

  const auto store = ReadSettingsStore();
  ASSERT_TRUE(store.has_value());
  std::wstring text;
  std::uint32_t number = 0;
  EXPECT_EQ(store->ReadText("text", text), SettingsRead::Ok);
  EXPECT_EQ(text, L"C:\\\u30e2\u30c7\u30eb\\sharp.onnx");
  EXPECT_EQ(store->ReadText("unterminated", text), SettingsRead::Ok);
  EXPECT_EQ(text, L"abc");
  EXPECT_EQ(store->ReadText("empty", text), SettingsRead::Ok);
  EXPECT_EQ(text, L"");
  EXPECT_EQ(store->ReadNumber("number", number), SettingsRead::Ok);
  EXPECT_EQ(number, 0xFFFFFFFFu);
  EXPECT_EQ(store->ReadText("number", text), SettingsRead::WrongType);
  EXPECT_EQ(store->ReadNumber("text", number), SettingsRead::WrongType);
  // These four must be refused by both readers; in particular the REG_EXPAND_SZ text is not
  // accepted as a plain text.
  for (const char* name : {"expand", "qword", "shortDword", "binary"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store->ReadText(name, text), SettingsRead::WrongType);
    EXPECT_EQ(store->ReadNumber(name, number), SettingsRead::WrongType);
  }
  EXPECT_EQ(store->ReadText("missing", text), SettingsRead::Absent);
}

TEST_F(RegistryStore, LoadAcceptsOnlyTheListedValues) {
  struct Case {
    const wchar_t* name;
    Raw raw;
    std::function<bool(const AppSettings&)> check;
  };
  // A rejected value shows up as the default: lkgTilesX stays 7 for 2 and 11 but takes 3, and
  // lkgTilesY stays 6 for 0 but takes 10. Texts for doubles are read up to the first unusable
  // character, so "45.5xyz" gives 45.5, while "abc" and an empty text leave the default.
  const Case cases[] = {
      {L"lkgTilesX", Dword(2), [](const AppSettings& s) { return s.lkgTilesX == 7; }},
      {L"lkgTilesX", Dword(11), [](const AppSettings& s) { return s.lkgTilesX == 7; }},
      {L"lkgTilesX", Dword(3), [](const AppSettings& s) { return s.lkgTilesX == 3; }},
      {L"lkgTilesX", Qword(5), [](const AppSettings& s) { return s.lkgTilesX == 7; }},
      {L"lkgTilesY", Dword(0), [](const AppSettings& s) { return s.lkgTilesY == 6; }},
      {L"lkgTilesY", Dword(0xFFFFFFFFu), [](const AppSettings& s) { return s.lkgTilesY == 6; }},
      {L"lkgTilesY", Dword(10), [](const AppSettings& s) { return s.lkgTilesY == 10; }},
      {L"stereoMode", Dword(7), [](const AppSettings& s) { return s.stereoMode == 7; }},
      // Out of the range the program knows: AppSettings brings it back to the default.
      {L"stereoMode", Dword(9), [](const AppSettings& s) { return s.stereoMode == 0; }},
      {L"executionProvider", Dword(5),
       [](const AppSettings& s) { return s.executionProvider == 0; }},
      {L"executionProvider", Dword(1),
       [](const AppSettings& s) { return s.executionProvider == 1; }},
      {L"focus", Text(L"abc"), [](const AppSettings& s) { return s.focus == 0.0; }},
      {L"focus", Text(L"-12.5"), [](const AppSettings& s) { return s.focus == -12.5; }},
      {L"depth", Text(L""), [](const AppSettings& s) { return s.depth == 30.0; }},
      {L"depth", Text(L"45.5xyz"), [](const AppSettings& s) { return s.depth == 45.5; }},
      {L"depth", Dword(45), [](const AppSettings& s) { return s.depth == 30.0; }},
      {L"isSwapped", Text(L"1"), [](const AppSettings& s) { return !s.isSwapped; }},
      {L"isSwapped", Dword(2), [](const AppSettings& s) { return s.isSwapped; }},
      {L"isSharpMode", Dword(0), [](const AppSettings& s) { return !s.isSharpMode; }},
      {L"isSharpMode", Text(L"0"), [](const AppSettings& s) { return s.isSharpMode; }},
      {L"useExternalMonitor", Dword(1), [](const AppSettings& s) { return s.useExternalMonitor; }},
      {L"modelPath", Text(L"C:\\m.onnx", REG_EXPAND_SZ),
       [](const AppSettings& s) { return s.modelPath.empty(); }},
      {L"outputFilename", Text(L"out", REG_SZ, /*terminated=*/false),
       [](const AppSettings& s) { return s.outputFilename == L"out"; }},
      {L"outputDir", Dword(1),
       [](const AppSettings& s) { return s.outputDir == AppSettings().outputDir; }},
  };
  for (const Case& c : cases) {
    // Without this the value of the previous case would still be in the key and could influence
    // this one.
    DeleteKey();
    Put(c.name, c.raw);
    AppSettings s;
    s.Load();
    EXPECT_TRUE(c.check(s)) << "value " << std::string(c.name, c.name + wcslen(c.name))
                            << " of registry type " << c.raw.type;
  }
}

TEST_F(RegistryStore, SaveWritesEveryValueWithItsTypeAndLoadGivesItBack) {
  AppSettings saved;
  saved.modelPath = L"C:\\\u30e2\u30c7\u30eb\\sharp_fp16.onnx";
  saved.outputDir = L"D:\\Splats";
  saved.outputFilename = L"\u5199\u771f.ply";
  saved.stereoMode = 5;
  saved.isSwapped = true;
  // Has more digits than the stored text keeps: it is written as "0.123457", so the reloaded value
  // is compared with 0.123457 and not with saved.focus.
  saved.focus = 0.1234567;
  saved.depth = 30.0;
  saved.isSharpMode = false;
  saved.useExternalMonitor = true;
  saved.lkgTilesX = 10;
  saved.lkgTilesY = 3;
  saved.executionProvider = 1;
  ASSERT_TRUE(saved.Save());

  // Texts carry their terminating null; doubles are texts, never binary.
  const struct {
    const wchar_t* name;
    Raw raw;
  } expected[] = {
      {L"modelPath", Text(saved.modelPath)},   {L"outputDir", Text(L"D:\\Splats")},
      {L"outputFilename", Text(saved.outputFilename)},
      {L"stereoMode", Dword(5)},               {L"isSwapped", Dword(1)},
      {L"focus", Text(L"0.123457")},           {L"depth", Text(L"30")},
      {L"isSharpMode", Dword(0)},              {L"useExternalMonitor", Dword(1)},
      {L"lkgTilesX", Dword(10)},               {L"lkgTilesY", Dword(3)},
      {L"executionProvider", Dword(1)},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
    const auto raw = Get(e.name);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, e.raw.type);
    // Comparing all bytes also checks the terminating null: "30" must occupy 6 bytes, not 4.
    EXPECT_EQ(raw->bytes, e.raw.bytes);
  }

  AppSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.modelPath, saved.modelPath);
  EXPECT_EQ(loaded.outputDir, saved.outputDir);
  EXPECT_EQ(loaded.outputFilename, saved.outputFilename);
  EXPECT_EQ(loaded.stereoMode, 5);
  EXPECT_TRUE(loaded.isSwapped);
  EXPECT_EQ(loaded.focus, 0.123457);
  EXPECT_EQ(loaded.depth, 30.0);
  EXPECT_FALSE(loaded.isSharpMode);
  EXPECT_TRUE(loaded.useExternalMonitor);
  EXPECT_EQ(loaded.lkgTilesX, 10);
  EXPECT_EQ(loaded.lkgTilesY, 3);
  EXPECT_EQ(loaded.executionProvider, 1);
}

}  // namespace
}  // namespace quorvel
