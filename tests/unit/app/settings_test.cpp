// AppSettings through the Linux settings file: defaults, the acceptance rules of every value,
// round trips and broken files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/settings_store.h"
#include "platform/text.h"
#include "support/env.h"
#include "support/files.h"

namespace quorvel {
namespace {

using test::ReadBytes;
using test::WriteBytes;

// Redirects both the config folder and the home folder into a scratch folder, so the tests neither
// read nor overwrite the settings of the user who runs them. Tests put raw JSON in place with
// WriteStore and look at the outcome through Loaded.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    env_.Set("XDG_CONFIG_HOME", (scratch_.path() / "config").string());
    env_.Set("HOME", (scratch_.path() / "home").string());
  }
  std::filesystem::path StoreFile() const {
    return scratch_.path() / "config" / "Quorvel" / "settings.json";
  }
  void WriteStore(const std::string& json) { WriteBytes(StoreFile(), json); }
  // Starts from a freshly constructed object, so a value that the store does not supply shows up
  // as the default. The defaults are worked out anew too, which matters for the output folder.
  AppSettings Loaded() {
    AppSettings settings;
    settings.Load();
    return settings;
  }
  std::wstring Home() const { return WideFromPath(scratch_.path() / "home"); }
  // The contents of the files kept aside as settings.json.bad-<time>.
  std::vector<std::string> BadFiles() const {
    std::vector<std::string> contents;
    for (const auto& e : std::filesystem::directory_iterator(StoreFile().parent_path())) {
      if (e.path().filename().string().starts_with("settings.json.bad-")) {
        contents.push_back(ReadBytes(e.path()));
      }
    }
    return contents;
  }

  test::ScratchDir scratch_;
  test::ScopedEnv env_;
};

// The output folder is a parameter because it depends on the environment; the other defaults are
// fixed.
void ExpectDefaults(const AppSettings& s, const std::wstring& outputDir) {
  EXPECT_EQ(s.modelPath, L"");
  EXPECT_EQ(s.outputDir, outputDir);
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

TEST_F(SettingsTest, NoStoreLeavesDefaultsWithHomeAsDocuments) {
  ExpectDefaults(Loaded(), Home() + L"/Quorvel");
}

// No Load is involved: the constructor itself works out the folder. $HOME in the entry is
// expanded, and the entry for the desktop must not be picked up instead.
TEST_F(SettingsTest, OutputFolderDefaultsToXdgDocumentsFolder) {
  WriteBytes(scratch_.path() / "config" / "user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n");
  EXPECT_EQ(AppSettings().outputDir, Home() + L"/My Documents/Quorvel");

  WriteBytes(scratch_.path() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // An absolute entry is taken as it stands. A second object seeing the new text also shows that
  // the first answer was not remembered.
  EXPECT_EQ(AppSettings().outputDir, L"/srv/docs/Quorvel");
}

TEST_F(SettingsTest, AcceptanceOfEachStoredValue) {
  struct Case {
    const char* json;  // the one value in the store
    std::function<void(const AppSettings&)> check;
  };
  // Tile counts are accepted from 3 to 10 and stereo modes from 0 to 7; anything else gives the
  // default. 4294967299 is 2^32 + 3, so cutting it to 32 bits would give 3, a valid tile count,
  // and the test would notice. Doubles are stored as texts and read as far as they parse:
  // "45.5xyz" gives 45.5 and "1,5" gives 1, while overflow and nan fall back. Flags are numbers,
  // with any nonzero value meaning true; a JSON true or a text is the wrong type.
  const Case cases[] = {
      {R"("modelPath": "/m/sharp_fp16.onnx")",
       [](const AppSettings& s) { EXPECT_EQ(s.modelPath, L"/m/sharp_fp16.onnx"); }},
      {R"("modelPath": 5)", [](const AppSettings& s) { EXPECT_EQ(s.modelPath, L""); }},
      {R"("modelPath": ["/m/a.onnx"])", [](const AppSettings& s) { EXPECT_EQ(s.modelPath, L""); }},
      {R"("modelPath": "/m/a.onnx\u0000tail")",
       [](const AppSettings& s) { EXPECT_EQ(s.modelPath, L"/m/a.onnx"); }},
      {R"("outputFilename": "")", [](const AppSettings& s) { EXPECT_EQ(s.outputFilename, L""); }},
      {R"("outputFilename": "写真.ply")",
       [](const AppSettings& s) { EXPECT_EQ(s.outputFilename, L"写真.ply"); }},
      {R"("lkgTilesX": 2)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesX, 7); }},
      {R"("lkgTilesX": 11)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesX, 7); }},
      {R"("lkgTilesX": 3)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesX, 3); }},
      {R"("lkgTilesX": 10)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesX, 10); }},
      {R"("lkgTilesY": 0)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesY, 6); }},
      {R"("lkgTilesY": 4294967295)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesY, 6); }},
      {R"("lkgTilesY": 10)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesY, 10); }},
      {R"("stereoMode": 7)", [](const AppSettings& s) { EXPECT_EQ(s.stereoMode, 7); }},
      {R"("stereoMode": 8)", [](const AppSettings& s) { EXPECT_EQ(s.stereoMode, 0); }},
      {R"("stereoMode": 9)", [](const AppSettings& s) { EXPECT_EQ(s.stereoMode, 0); }},
      {R"("stereoMode": 4294967295)", [](const AppSettings& s) { EXPECT_EQ(s.stereoMode, 0); }},
      {R"("executionProvider": 1)",
       [](const AppSettings& s) { EXPECT_EQ(s.executionProvider, 1); }},
      {R"("executionProvider": 5)",
       [](const AppSettings& s) { EXPECT_EQ(s.executionProvider, 0); }},
      // Numbers that are no 32-bit value: a 64-bit one, a negative one, a fraction.
      {R"("lkgTilesX": 4294967299)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesX, 7); }},
      {R"("stereoMode": -3)", [](const AppSettings& s) { EXPECT_EQ(s.stereoMode, 0); }},
      {R"("lkgTilesY": 4.0)", [](const AppSettings& s) { EXPECT_EQ(s.lkgTilesY, 6); }},
      {R"("focus": "abc")", [](const AppSettings& s) { EXPECT_EQ(s.focus, 0.0); }},
      {R"("focus": "-12.5")", [](const AppSettings& s) { EXPECT_EQ(s.focus, -12.5); }},
      {R"("focus": 12)", [](const AppSettings& s) { EXPECT_EQ(s.focus, 0.0); }},
      {R"("depth": "")", [](const AppSettings& s) { EXPECT_EQ(s.depth, 30.0); }},
      {R"("depth": "45.5xyz")", [](const AppSettings& s) { EXPECT_EQ(s.depth, 45.5); }},
      {R"("depth": "  +7e1")", [](const AppSettings& s) { EXPECT_EQ(s.depth, 70.0); }},
      {R"("depth": "1e999")", [](const AppSettings& s) { EXPECT_EQ(s.depth, 30.0); }},
      {R"("depth": "nan")", [](const AppSettings& s) { EXPECT_EQ(s.depth, 30.0); }},
      {R"("depth": "1,5")", [](const AppSettings& s) { EXPECT_EQ(s.depth, 1.0); }},
      {R"("isSwapped": "1")", [](const AppSettings& s) { EXPECT_FALSE(s.isSwapped); }},
      {R"("isSwapped": true)", [](const AppSettings& s) { EXPECT_FALSE(s.isSwapped); }},
      {R"("isSwapped": 2)", [](const AppSettings& s) { EXPECT_TRUE(s.isSwapped); }},
      {R"("isSharpMode": 0)", [](const AppSettings& s) { EXPECT_FALSE(s.isSharpMode); }},
      {R"("isSharpMode": "0")", [](const AppSettings& s) { EXPECT_TRUE(s.isSharpMode); }},
      {R"("useExternalMonitor": 1)",
       [](const AppSettings& s) { EXPECT_TRUE(s.useExternalMonitor); }},
      // A text's exact bytes beside its readable form, as long as the two agree.
      {R"("modelPath": "/m/\ufffd.onnx", "modelPathBytes": "/m/%FF.onnx")",
       [](const AppSettings& s) { EXPECT_EQ(s.modelPath, WidePathFromUtf8("/m/\xff.onnx")); }},
      {R"("modelPath": "/edited.onnx", "modelPathBytes": "/m/%FF.onnx")",
       [](const AppSettings& s) { EXPECT_EQ(s.modelPath, L"/edited.onnx"); }},
      {R"("modelPath": "/m/\ufffd.onnx", "modelPathBytes": "/m/%F")",
       [](const AppSettings& s) { EXPECT_EQ(s.modelPath, L"/m/\uFFFD.onnx"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The store holds this single value, so a case cannot be affected by another key.
    WriteStore(std::string("{") + c.json + "}");
    c.check(Loaded());
  }
}

TEST_F(SettingsTest, FallbacksOnLoad) {
  // outputDir is present but of the wrong type, while the remaining keys apart from outputFilename
  // are absent.
  WriteStore(R"({"outputDir": 3, "outputFilename": "scene.ply"})");
  // The fields get values that differ from the defaults and lie within the accepted ranges, so the
  // checks can tell a value that was kept from one that was reset.
  AppSettings s;
  s.outputDir = L"/chosen";
  s.modelPath = L"/old.onnx";
  s.stereoMode = 3;
  s.isSharpMode = false;
  s.lkgTilesX = 9;
  s.focus = 5.0;
  s.Load();
  EXPECT_EQ(s.outputDir, L"/chosen");  // a text keeps the current value
  EXPECT_EQ(s.outputFilename, L"scene.ply");
  EXPECT_EQ(s.modelPath, L"");         // ... except the model path, whose fallback is empty
  EXPECT_EQ(s.stereoMode, 0);          // a missing number takes the listed value
  EXPECT_TRUE(s.isSharpMode);
  EXPECT_EQ(s.lkgTilesX, 7);
  EXPECT_EQ(s.focus, 0.0);
}

TEST_F(SettingsTest, SaveThenLoadGivesEveryFieldBack) {
  // Each value differs from its default, so a field that is not saved or not loaded fails its
  // check. The Japanese names cover text outside ASCII.
  AppSettings saved;
  saved.modelPath = L"/models/モデル/sharp_fp16.onnx";
  saved.outputDir = L"/out/出力";
  saved.outputFilename = L"IMG_0042.ply";
  saved.stereoMode = 5;
  saved.isSwapped = true;
  saved.focus = -42.0;
  saved.depth = 0.1234567;
  saved.isSharpMode = false;
  saved.useExternalMonitor = true;
  saved.lkgTilesX = 3;
  saved.lkgTilesY = 10;
  saved.executionProvider = 1;
  ASSERT_TRUE(saved.Save());

  AppSettings loaded = Loaded();
  EXPECT_EQ(loaded.modelPath, saved.modelPath);
  EXPECT_EQ(loaded.outputDir, saved.outputDir);
  EXPECT_EQ(loaded.outputFilename, saved.outputFilename);
  EXPECT_EQ(loaded.stereoMode, 5);
  EXPECT_TRUE(loaded.isSwapped);
  EXPECT_EQ(loaded.focus, -42.0);
  // 0.1234567 is written as the text "0.123457", and parsing that gives the same double as this
  // literal, so an exact comparison works.
  EXPECT_EQ(loaded.depth, 0.123457);  // six significant digits
  EXPECT_FALSE(loaded.isSharpMode);
  EXPECT_TRUE(loaded.useExternalMonitor);
  EXPECT_EQ(loaded.lkgTilesX, 3);
  EXPECT_EQ(loaded.lkgTilesY, 10);
  EXPECT_EQ(loaded.executionProvider, 1);

  // The stored types: texts for the doubles, numbers for the DWORDs; nothing else left behind.
  std::string json = ReadBytes(StoreFile());
  EXPECT_NE(json.find(R"("depth": "0.123457")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("focus": "-42")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("isSwapped": 1)"), std::string::npos) << json;
  int files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(StoreFile().parent_path())) {
    ++files;
  }
  // A temporary file left behind by the save would raise the count to two.
  EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, SaveReplacesTheWholeRecord) {
  WriteStore(R"({"stale": "x", "lkgTilesX": 4})");
  // Loaded first, so that the 4 is carried into the object and written back, while the unknown key
  // has no field to survive in.
  AppSettings s = Loaded();
  EXPECT_EQ(s.lkgTilesX, 4);
  ASSERT_TRUE(s.Save());
  std::optional<SettingsSnapshot> store = ReadSettingsStore();
  ASSERT_TRUE(store);
  std::wstring text;
  // Absent, and not an empty text, shows that the key is gone from the file.
  EXPECT_EQ(store->ReadText("stale", text), SettingsRead::Absent);
  std::uint32_t number = 0;
  EXPECT_EQ(store->ReadNumber("lkgTilesX", number), SettingsRead::Ok);
  EXPECT_EQ(number, 4u);
  // A number read as text is reported as the wrong type and is not converted.
  EXPECT_EQ(store->ReadText("lkgTilesX", text), SettingsRead::WrongType);
}

TEST_F(SettingsTest, CorruptOrUnreadableStoreLeavesDefaults) {
  // The first three carry a stereoMode of 3, so a reader that took values from a partly valid file
  // would show 3 in place of the default 0.
  const std::string broken[] = {
      R"({"stereoMode": 3, "modelPath": "/m.onnx")",  // cut short
      R"([{"stereoMode": 3}])",                       // not a record
      "{\"modelPath\": \"/m\xff.onnx\", \"stereoMode\": 3}",  // not UTF-8
      "",
  };
  for (const std::string& bytes : broken) {
    SCOPED_TRACE(bytes);
    WriteStore(bytes);
    ExpectDefaults(Loaded(), Home() + L"/Quorvel");
  }
  // A folder where the file should be cannot be read, and a save cannot replace it.
  std::filesystem::remove(StoreFile());
  std::filesystem::create_directories(StoreFile());
  ExpectDefaults(Loaded(), Home() + L"/Quorvel");
  EXPECT_FALSE(AppSettings().Save());

  // A corrupt file is kept aside by the next save.
  std::filesystem::remove_all(StoreFile());
  WriteStore("{{{");
  // This object has not loaded the broken file; its changed stereoMode is what makes the save
  // write.
  AppSettings s;
  s.stereoMode = 2;
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Loaded().stereoMode, 2);
  EXPECT_EQ(BadFiles(), std::vector<std::string>{"{{{"});
}

// A file that cannot be read is the user's record: a save of nothing changed leaves it, a save
// of a change keeps it aside once and writes only what changed.
TEST_F(SettingsTest, AnUnreadableStoreIsKeptUntilAValueChanges) {
  // The text breaks off inside the last string, but two complete values stand before it. Neither
  // may be loaded, and both must survive in the copy that is kept aside.
  const std::string cut = R"({"stereoMode": 3, "lkgTilesX": 4, "modelPath": "/m.o)";
  WriteStore(cut);
  AppSettings s = Loaded();
  // Success although nothing is written: the object still holds the defaults that it got when the
  // load failed.
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(ReadBytes(StoreFile()), cut);
  EXPECT_TRUE(BadFiles().empty());

  // The first change since the load, which makes the next save replace the file.
  s.stereoMode = 2;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(s.Save());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(BadFiles(), std::vector<std::string>{cut});
  EXPECT_NE(said.find("the settings file could not be read; it is kept as " +
                      StoreFile().string() + ".bad-"),
            std::string::npos)
      << said;
  const std::string json = ReadBytes(StoreFile());
  EXPECT_NE(json.find(R"("stereoMode": 2)"), std::string::npos) << json;
  // The object holds the default tile count and not the 4 of the broken file. Writing it would
  // record a choice the user did not make, so the key is left out.
  EXPECT_EQ(json.find("lkgTilesX"), std::string::npos) << json;
  EXPECT_EQ(Loaded().stereoMode, 2);

  ::testing::internal::CaptureStderr();
  // The file is readable by now, so this save has nothing to set aside and no reason to print.
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // said once
  EXPECT_EQ(BadFiles().size(), 1u);
}

// A settings.json that links to a file kept elsewhere stays a link; the file it names is
// written (and, when unreadable, kept aside beside it).
TEST_F(SettingsTest, AStoreThatIsALinkStaysALink) {
  const std::filesystem::path real = scratch_.path() / "dotfiles" / "quorvel.json";
  WriteBytes(real, "{}");
  // Creating a link does not create its parent folders.
  std::filesystem::create_directories(StoreFile().parent_path());
  // A relative target counts from the folder of the link: two levels up from config/Quorvel is the
  // scratch folder.
  std::filesystem::create_symlink("../../dotfiles/quorvel.json", StoreFile());
  AppSettings s;
  s.stereoMode = 5;
  ASSERT_TRUE(s.Save());
  // A rename onto the link's own path would replace the link with a regular file, so the save has
  // to work on the file that the link names.
  EXPECT_TRUE(std::filesystem::is_symlink(StoreFile()));
  EXPECT_NE(ReadBytes(real).find(R"("stereoMode": 5)"), std::string::npos);

  WriteBytes(real, "{{{");
  s = Loaded();
  // Without a change the save would leave the unreadable file alone, as the test above shows.
  s.stereoMode = 6;
  ::testing::internal::CaptureStderr();
  // Standard error is captured and dropped around this call, as the message is checked elsewhere.
  ASSERT_TRUE(s.Save());
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_symlink(StoreFile()));
  EXPECT_EQ(Loaded().stereoMode, 6);
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(real.parent_path())) {
    // The comparison counts as 0 or 1. Both the name and the contents must match, and the search
    // runs in the folder of the real file, not in that of the link.
    kept += e.path().filename().string().starts_with("quorvel.json.bad-") &&
            ReadBytes(e.path()) == "{{{";
  }
  EXPECT_EQ(kept, 1);
}

// A file name's bytes that are no UTF-8 come back exactly, and the file stays readable JSON.
TEST_F(SettingsTest, TextsThatAreNotUtf8SurviveASave) {
  AppSettings saved;
  // The bytes ff and fe cannot occur in UTF-8. The percent sign is there because the stored byte
  // form uses it to start an escape.
  saved.modelPath = WidePathFromUtf8("/m/\xff\xfe 50%.onnx");
  // e9 opens a three-byte sequence in UTF-8, but a full stop follows, so the name is invalid.
  saved.outputFilename = WidePathFromUtf8("caf\xe9.ply");
  saved.outputDir = L"/out/出力";
  ASSERT_TRUE(saved.Save());
  const AppSettings loaded = Loaded();
  EXPECT_EQ(loaded.modelPath, saved.modelPath);
  EXPECT_EQ(loaded.outputFilename, saved.outputFilename);
  EXPECT_EQ(loaded.outputDir, saved.outputDir);
  const std::string json = ReadBytes(StoreFile());
  // Each of the two bad bytes becomes its own U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_NE(json.find("\"modelPath\": \"/m/\xEF\xBF\xBD\xEF\xBF\xBD 50%.onnx\""),
            std::string::npos)
      << json;
  // The bad bytes are written as %FF and %FE, and the real percent sign as %25 so that it is not
  // taken for an escape on reading.
  EXPECT_NE(json.find(R"("modelPathBytes": "/m/%FF%FE 50%25.onnx")"), std::string::npos) << json;
  // The folder name is valid UTF-8, though not ASCII, so it needs no second entry for its bytes.
  EXPECT_EQ(json.find("outputDirBytes"), std::string::npos) << json;
}

TEST_F(SettingsTest, SaveFailsWhenTheFolderCannotBeCreated) {
  WriteBytes(scratch_.path() / "blocker", "a file, not a folder");
  // The path leads through a regular file, so creating the folder fails whatever rights the user
  // has.
  env_.Set("XDG_CONFIG_HOME", (scratch_.path() / "blocker" / "config").string());
  EXPECT_FALSE(AppSettings().Save());
}

TEST(SettingsDoubles, TextFormat) {
  struct Case {
    double value;
    const wchar_t* text;
  };
  // Six significant digits without trailing zeros, and an exponent once the number has more than
  // six digits before the point: 1234567 is rounded to 1.23457e+06 and so loses its last digit.
  for (const Case& c : {Case{30.0, L"30"}, Case{-12.5, L"-12.5"}, Case{0.1234567, L"0.123457"},
                        Case{0.0, L"0"}, Case{1234567.0, L"1.23457e+06"}}) {
    EXPECT_EQ(FormatSettingsDouble(c.value), c.text);
  }
}

}  // namespace
}  // namespace quorvel
