/*
 * Gives each window test a private folder tree and a fake toolkit. SetUp points the XDG variables
 * into that tree before Open() builds the window, so a test can write settings in between; a
 * derived fixture that overrides SetUp has to call this one first.
 */
#pragma once
// A MainWindow on the in-memory backend, with its own settings and data folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/strings.h"
#include "platform/fake/fake_ui.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

namespace quorvel::test {

using namespace ui_ids;
namespace fs = std::filesystem;

inline fs::path Fixture(const std::string& relative) {
  return fs::path(QUORVEL_FIXTURE_DIR) / relative;
}

inline void Touch(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id keep tests running in parallel out of each other's folders.
    root = fs::temp_directory_path() / ("quorvel-ui-" + std::string(info->test_suite_name()) + "-" +
                                        info->name() + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "config");
    fs::create_directories(root / "data");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    SelectLanguage(0x0409);
  }
  void TearDown() override {
    // The window goes first, while the fake and a derived fixture's members still exist; those
    // members would otherwise be destroyed before it.
    window.reset();
    // With an error code, a failed removal does not throw.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Creates the window; settings written before this are loaded by it.
  MainWindow& Open() {
    window = std::make_unique<MainWindow>(fake, L"", (root / "help").wstring());
    EXPECT_TRUE(window->Create());
    return *window;
  }
  toolkit::fake::FakeMainFrame& Frame() { return *fake.mainFrame; }
  fs::path SettingsFile() const { return root / "config" / "Quorvel" / "settings.json"; }

  fs::path root;
  toolkit::fake::FakeUi fake;
  std::unique_ptr<MainWindow> window;
};

}  // namespace quorvel::test
