// The embedded resources of the executable and their extraction: where each file goes, the
// per-process web asset folder, removal at the end, stale folders, and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "platform/text.h"
#include "support/env.h"
#include "support/files.h"

namespace quorvel {
namespace {

using test::ReadBytes;
using test::WriteBytes;

// The ids expected in the web folder. 2006 and 2007 are left out because the help pages go to the
// help folder, and the length of this list is also the expected file count there.
const int kWebIds[] = {2001, 2002, 2003, 2004, 2005, 2008, 2009, 2010, 2011};

TEST(EmbeddedResources, ExecutableCarriesEveryIdWithTheBuiltFiles) {
  const ResourceModule& module = ExecutableResources();
  std::vector<int> ids;
  for (const EmbeddedResource& r : module.resources) ids.push_back(r.id);
  // Comparing whole vectors also pins the order of the table and rules out duplicates and extra
  // ids.
  EXPECT_EQ(ids, (std::vector<int>{2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011}));

  const std::filesystem::path source = QUORVEL_SOURCE_DIR;
  struct Case {
    int id;
    std::filesystem::path file;
  };
  // A sample of the ids, compared byte for byte with the files on disk; the ids not listed here
  // are checked for presence above.
  const Case cases[] = {
      {2002, source / "node_modules/three/build/three.module.js"},
      {2003, source / "node_modules/three/build/three.core.js"},
      {2004, source / "node_modules/@sparkjsdev/spark/dist/spark.module.js"},
      {2010, source / "node_modules/three/examples/jsm/postprocessing/Pass.js"},
      // The help pages as assembled: with the version in their footers.
      {2006, std::filesystem::path(QUORVEL_WEB_ASSET_DIR) / "help_en.html"},
      {2007, std::filesystem::path(QUORVEL_WEB_ASSET_DIR) / "help_jp.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    for (const EmbeddedResource& r : module.resources) {
      // An id absent from the table would pass through this loop without a comparison, but the
      // list check above has then already failed.
      if (r.id != c.id) continue;
      std::string expected = ReadBytes(c.file);
      // An expected file that gives no bytes would make the comparison worthless, so the test
      // stops here.
      ASSERT_FALSE(expected.empty());
      // A wrong size ends the test before the contents are compared, which keeps a large script
      // out of the failure message.
      ASSERT_EQ(r.size, expected.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.size), expected);
    }
  }
}

TEST(EmbeddedResources, FileNames) {
  EXPECT_STREQ(AssetFileName(2001), "gaus3d.html");
  EXPECT_STREQ(AssetFileName(2005), "OrbitControls3d.js");
  EXPECT_STREQ(AssetFileName(2007), "help_jp.html");
  EXPECT_STREQ(AssetFileName(2009), "bridge_calibration.js");
  EXPECT_STREQ(AssetFileName(2010), "Pass.js");
  EXPECT_STREQ(AssetFileName(2011), "host_messages.js");
  EXPECT_STREQ(AssetFileName(3001), "WebView2Loader.dll");
  // An unknown id must give an empty string and not a null pointer, since EXPECT_STREQ treats the
  // two as different.
  EXPECT_STREQ(AssetFileName(42), "");
}

// A module whose every resource holds a small text naming its id, unless told otherwise.
class FakeModule {
 public:
  // Ids in missing get no table entry at all, while ids in empty get an entry of size zero, so
  // tests can tell the two failures apart.
  explicit FakeModule(std::vector<int> missing = {}, std::vector<int> empty = {}) {
    for (int id : {2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011}) {
      if (std::find(missing.begin(), missing.end(), id) != missing.end()) continue;
      bool isEmpty = std::find(empty.begin(), empty.end(), id) != empty.end();
      texts_.push_back(isEmpty ? std::string() : "resource " + std::to_string(id));
      ids_.push_back(id);
    }
    // The table is built in a second pass because it points into texts_. A push_back may move the
    // strings, and short ones hold their characters inside the object, so pointers taken during
    // the first loop could dangle.
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      table_.push_back({ids_[i], reinterpret_cast<const unsigned char*>(texts_[i].data()),
                        texts_[i].size()});
    }
    module_.resources = table_;
  }
  // The pointer is good only while this object lives. A copied FakeModule would have a table that
  // still points into the texts of the original.
  const ResourceModule* get() const { return &module_; }

 private:
  std::vector<int> ids_;
  std::vector<std::string> texts_;
  std::vector<EmbeddedResource> table_;
  ResourceModule module_;
};

// Points the temp and data folders into a scratch folder, so extraction stays away from the real
// ones. The temp folder is created up front, but the help folder is not, so extraction has to
// create it.
class ExtractionTest : public ::testing::Test {
 protected:
  ExtractionTest() {
    env_.Set("TMPDIR", Temp().string());
    env_.Set("XDG_DATA_HOME", (scratch_.path() / "data").string());
    std::filesystem::create_directories(Temp());
  }
  std::filesystem::path Temp() const { return scratch_.path() / "tmp"; }
  std::filesystem::path HelpDir() const { return scratch_.path() / "data" / "Quorvel"; }
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Temp())) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order; sorting makes the result stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::ScratchDir scratch_;
  test::ScopedEnv env_;
};

TEST_F(ExtractionTest, WritesEveryFileAndRemovesTheWebFolderAtTheEnd) {
  FakeModule module;
  std::filesystem::path webDir;
  {
    // The record lives in an inner scope because its destruction is what removes the web folder;
    // the checks after the block depend on that having happened.
    AssetPaths paths;
    ASSERT_TRUE(ExtractEmbeddedAssets(paths, module.get()));
    EXPECT_EQ(PathFromWide(paths.appDir),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(PathFromWide(paths.helpDir), HelpDir());
    EXPECT_EQ(paths.loaderPath, L"");
    EXPECT_EQ(ReadBytes(HelpDir() / "help_en.html"), "resource 2006");
    EXPECT_EQ(ReadBytes(HelpDir() / "help_jp.html"), "resource 2007");

    webDir = PathFromWide(paths.webAssetDir);
    EXPECT_EQ(webDir.parent_path(), Temp());
    const std::string prefix = "QuorvelWeb-" + std::to_string(getpid()) + "-";
    // rfind with position 0 can match only at the start, so 0 means that the name begins with the
    // prefix; anything else gives npos.
    EXPECT_EQ(webDir.filename().string().rfind(prefix, 0), 0u) << webDir;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(webDir)) ++files;
    // The exact count together with the content check below shows that nothing else was written
    // there, the help pages included.
    EXPECT_EQ(files, std::size(kWebIds));
    for (int id : kWebIds) {
      EXPECT_EQ(ReadBytes(webDir / AssetFileName(id)), "resource " + std::to_string(id)) << id;
    }
    // Owner rights alone, mode 0700: other users of a shared temp folder can neither list nor
    // change the web files.
    EXPECT_EQ(std::filesystem::status(webDir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
  EXPECT_FALSE(std::filesystem::exists(webDir));
  EXPECT_TRUE(TempEntries().empty());
  // The help pages outlive the record; only the web folder belongs to the running process.
  EXPECT_TRUE(std::filesystem::exists(HelpDir() / "help_en.html"));
}

TEST_F(ExtractionTest, HelpPagesAreOverwrittenAtEveryStart) {
  // The old text is longer than the new one, so a write that did not truncate would leave a tail
  // and fail the comparison.
  WriteBytes(HelpDir() / "help_en.html", "an older and longer help page");
  FakeModule module;
  AssetPaths paths;
  ASSERT_TRUE(ExtractEmbeddedAssets(paths, module.get()));
  EXPECT_EQ(ReadBytes(HelpDir() / "help_en.html"), "resource 2006");
}

// Files placed beside a program: left alone when already right (a folder the user may not write
// serves as it is), written when missing or different, else put into the next folder.
TEST_F(ExtractionTest, PlacesFilesInTheFirstFolderThatHoldsOrTakesThemAll) {
  namespace fs = std::filesystem;
  const fs::path a = scratch_.path() / "program";
  const fs::path b = scratch_.path() / "user";
  const fs::path blocked = scratch_.path() / "blocker" / "program";  // under a file
  WriteBytes(scratch_.path() / "blocker", "a file, not a folder");
  const int ids[] = {2006, 2007};
  // A timestamp one day back, given to the arranged files so that a needless rewrite shows as a
  // newer time.
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<fs::path> folders;
    bool keepExisting;
    // Empty when no folder is expected to take the files.
    std::optional<fs::path> chosen;
  };
  const Case cases[] = {
      {"current files are left alone",
       [&] {
         WriteBytes(a / "help_en.html", "resource 2006");
         WriteBytes(a / "help_jp.html", "resource 2007");
       },
       {a, b}, false, a},
      {"a stale file is rewritten", [&] { WriteBytes(a / "help_en.html", "older"); },
       {a, b}, false, a},
      {"an unwritable stale file moves both to the next folder",
       [&] {
         WriteBytes(a / "help_en.html", "resource 2006");
         // A folder under the file's name blocks the write for any user, whereas permission bits
         // would not stop root. The English page beside it is current, yet the set must stay
         // together, so both files are expected in b.
         fs::create_directories(a / "help_jp.html");  // cannot be written as a file
       },
       {a, b}, false, b},
      {"an uncreatable folder", [] {}, {blocked, b}, false, b},
      {"an existing file is kept when asked", [&] { WriteBytes(a / "help_en.html", "other"); },
       {a, b}, true, a},
      {"no folder takes them", [] {}, {blocked}, false, std::nullopt},
  };
  FakeModule module;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both folders start out absent in each case, so a case sees just what its own arrange step
    // made.
    fs::remove_all(a);
    fs::remove_all(b);
    c.arrange();
    for (const char* name : {"help_en.html", "help_jp.html"}) {
      // Skips pages that were not arranged, and the folder that stands in for help_jp.html in one
      // case.
      if (fs::is_regular_file(a / name)) fs::last_write_time(a / name, old);
    }
    // Read before the call, as the placement may overwrite the file.
    const std::string before =
        fs::is_regular_file(a / "help_en.html") ? ReadBytes(a / "help_en.html") : "";
    EXPECT_EQ(PlaceAssetFiles(module.get(), ids, c.folders, c.keepExisting), c.chosen);
    if (c.chosen) {
      for (int id : ids) {
        const fs::path file = *c.chosen / AssetFileName(id);
        // Keeping applies to a file that exists already. In that case help_en.html stays "other",
        // while the absent help_jp.html is still written as "resource 2007".
        const bool kept = c.keepExisting && *c.chosen == a && id == 2006;
        EXPECT_EQ(ReadBytes(file), kept ? before : "resource " + std::to_string(id)) << id;
      }
    }
    // Both conditions are needed: in the case with the blocked Japanese page the English one is
    // current too, but b is chosen.
    if (c.chosen == a && before == "resource 2006") {
      EXPECT_EQ(fs::last_write_time(a / "help_en.html"), old) << "rewritten although current";
    }
  }
  // A missing resource places nothing.
  fs::remove_all(b);
  FakeModule withoutEnglish({2006});
  EXPECT_EQ(PlaceAssetFiles(withoutEnglish.get(), ids, std::vector<fs::path>{b}), std::nullopt);
  // The folder must not even be created, so the resources have to be looked up before the file
  // system is touched.
  EXPECT_FALSE(fs::exists(b));
}

// Both extractions run in one process and so share the process id in the folder name; the unique
// ending has to keep them apart.
TEST_F(ExtractionTest, TwoInstancesKeepTheirOwnFolders) {
  FakeModule module;
  // Held by pointer so that it can be destroyed while the second record is still in use.
  auto first = std::make_unique<AssetPaths>();
  AssetPaths second;
  ASSERT_TRUE(ExtractEmbeddedAssets(*first, module.get()));
  ASSERT_TRUE(ExtractEmbeddedAssets(second, module.get()));
  ASSERT_NE(first->webAssetDir, second.webAssetDir);
  first.reset();  // the first instance ends
  EXPECT_EQ(ReadBytes(PathFromWide(second.webAssetDir) / "gaus3d.html"), "resource 2001");
}

TEST_F(ExtractionTest, RemovesOnlyFoldersOfEndedProcesses) {
  // Process ids above the kernel's limit (at most 2^22) never run.
  const std::string self = std::to_string(getpid());
  const std::vector<std::string> kept = {
      "QuorvelWeb-1-abcdef",  // pid 1 always runs
      "QuorvelWeb-" + self + "-abcdef",
      "QuorvelWeb-notapid-abcdef",
      "QuorvelWeb",
      "QuorvelWeb-99999999",  // no unique ending: not one of ours
      "other-99999999-abcdef",
  };
  for (const std::string& name : kept) WriteBytes(Temp() / name / "gaus3d.html", "x");
  // The one entry that meets every condition: the prefix, the id of a process that cannot exist, a
  // unique ending, and being a folder. The file inside means that the removal must be recursive.
  WriteBytes(Temp() / "QuorvelWeb-99999999-abcdef" / "gaus3d.html", "x");
  WriteBytes(Temp() / "QuorvelWeb-99999998-file", "a file, not a folder");

  FakeModule module;
  AssetPaths paths;
  ASSERT_TRUE(ExtractEmbeddedAssets(paths, module.get()));
  std::vector<std::string> entries = TempEntries();
  for (const std::string& name : kept) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(Temp() / "QuorvelWeb-99999999-abcdef"));
  EXPECT_TRUE(std::filesystem::exists(Temp() / "QuorvelWeb-99999998-file"));
}

// The help pages are written first, so a failure there leaves the temp folder untouched. A failing
// web asset comes after the web folder was made, which then exists until the record is destroyed.
TEST_F(ExtractionTest, FailsOnTheFirstResourceThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::vector<int> missing, empty;
    bool webFolderCreated;
  };
  const Case cases[] = {
      {"missing help page", {2006}, {}, false},
      {"empty help page", {}, {2007}, false},
      {"missing web asset", {2005}, {}, true},
      {"empty web asset", {}, {2009}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeModule module(c.missing, c.empty);
    AssetPaths paths;
    EXPECT_FALSE(ExtractEmbeddedAssets(paths, module.get()));
    // Checked while paths is still alive, because its destructor takes the folder away.
    EXPECT_EQ(!TempEntries().empty(), c.webFolderCreated);
    for (int id : c.empty) {
      EXPECT_FALSE(std::filesystem::exists(HelpDir() / AssetFileName(id)));
      // Without a web folder the joined path would be relative and would test the current
      // directory instead.
      if (!paths.webAssetDir.empty()) {
        EXPECT_FALSE(std::filesystem::exists(PathFromWide(paths.webAssetDir) / AssetFileName(id)));
      }
    }
  }
  // Every failed start still removes its web folder when the record goes away.
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(ExtractionTest, UnwritableHelpFolderFailsBeforeTheTempFolderIsTouched) {
  WriteBytes(scratch_.path() / "blocker", "a file, not a folder");
  // The data folder is now a regular file, so no help folder can be created beneath it.
  env_.Set("XDG_DATA_HOME", (scratch_.path() / "blocker").string());
  FakeModule module;
  AssetPaths paths;
  EXPECT_FALSE(ExtractEmbeddedAssets(paths, module.get()));
  EXPECT_TRUE(paths.webAssetDir.empty());
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(ExtractionTest, ResourceToFile) {
  FakeModule module({2001}, {2002});
  const std::filesystem::path target = scratch_.path() / "out.bin";
  WriteBytes(target, "a much longer old content");
  EXPECT_TRUE(ExtractResourceToFile(module.get(), 2003, target));
  EXPECT_EQ(ReadBytes(target), "resource 2003");  // truncated, not merged

  EXPECT_FALSE(ExtractResourceToFile(module.get(), 2001, scratch_.path() / "missing.bin"));
  EXPECT_FALSE(ExtractResourceToFile(module.get(), 2002, scratch_.path() / "empty.bin"));
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "missing.bin"));
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "empty.bin"));
  // The parent folder does not exist, and the call is expected to fail instead of creating it.
  EXPECT_FALSE(ExtractResourceToFile(module.get(), 2003, scratch_.path() / "no" / "such.bin"));
}

}  // namespace
}  // namespace quorvel
