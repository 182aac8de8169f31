// The remaining-time texts of a generation's status line and of the batch dialog, in both
// languages. (The download's line has its own table in the flows tests.)
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/strings.h"
#include "platform/text.h"
#include "ui/batch_dialog.h"
#include "ui/main_window.h"

namespace quorvel::test {
namespace {

// Checks two text functions against tables of seconds and the exact wording expected in English
// and Japanese. Each row carries both wordings, and the whole of both tables runs once per
// language, with the row's description added to a failure's trace.
constexpr std::uint16_t kEnglish = 0x0409, kJapanese = 0x0411;

TEST(TimeLeftTexts, GenerationStatusAndBatchDialog) {
  const std::optional<double> none;
  // Elapsed seconds are cut to whole ones while the remainder goes up: 30.5 of 100 leaves 69.5,
  // shown as 30 and 70. With no estimate, less than a second left (99.5 of 100) or the estimate
  // passed, the remaining part is dropped.
  struct GenerationCase {
    const char* what;
    double elapsed;
    std::optional<double> expected;
    const wchar_t* english;
    const wchar_t* japanese;
  } generation[] = {
      {"no earlier run", 12.4, none, L" (12 sec)", L" (12 秒)"},
      {"within the estimate", 30.5, 100.0, L" (30 sec) — about 70 sec left",
       L" (30 秒) — 残り約 70 秒"},
      {"just started, rounded up", 0.2, 100.0, L" (0 sec) — about 100 sec left",
       L" (0 秒) — 残り約 100 秒"},
      {"minutes, counted in seconds like the elapsed part", 95.5, 400.0,
       L" (95 sec) — about 305 sec left", L" (95 秒) — 残り約 305 秒"},
      {"under a second left", 99.5, 100.0, L" (99 sec)", L" (99 秒)"},
      {"beyond the estimate", 130.0, 100.0, L" (130 sec)", L" (130 秒)"},
  };
  // Finished files set the pace once there are some: 30 s for two files is 15 each, so two
  // unfinished files less 4.5 s already spent give 25.5, shown as 26; the earlier 20 s per file
  // would give 36. Before that the earlier figure serves: 4 × 20 − 5.5 = 74.5, shown as 75.
  struct BatchCase {
    const char* what;
    int current, total;
    std::optional<double> expectedPerFile;
    double beforeFile, inFile;
    const wchar_t* english;
    const wchar_t* japanese;
  } batch[] = {
      {"first file, no earlier run", 1, 4, none, 0.0, 3.0, L"Processing 1 / 4: a.jpg",
       L"処理中 1 / 4: a.jpg"},
      {"first file, earlier runs' seconds per file", 1, 4, 20.0, 0.0, 5.5,
       L"Processing 1 / 4: a.jpg\n0 / 4 files done — about 75 sec left",
       L"処理中 1 / 4: a.jpg\n0 / 4 ファイル完了 — 残り約 75 秒"},
      {"this run's own pace wins over earlier runs", 3, 4, 20.0, 30.0, 4.5,
       L"Processing 3 / 4: a.jpg\n2 / 4 files done — about 26 sec left",
       L"処理中 3 / 4: a.jpg\n2 / 4 ファイル完了 — 残り約 26 秒"},
      {"last file beyond its estimate", 4, 4, none, 45.0, 20.0, L"Processing 4 / 4: a.jpg",
       L"処理中 4 / 4: a.jpg"},
      {"an hour of files", 2, 40, none, 95.0, 10.0,
       L"Processing 2 / 40: a.jpg\n1 / 40 files done — about 3695 sec left",
       L"処理中 2 / 40: a.jpg\n1 / 40 ファイル完了 — 残り約 3695 秒"},
  };
  for (const std::uint16_t language : {kEnglish, kJapanese}) {
    // The language is process-wide state, so it is chosen before any text is built.
    SelectLanguage(language);
    const bool japanese = language == kJapanese;
    for (const GenerationCase& c : generation) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(GenerationSecondsText(c.elapsed, c.expected), japanese ? c.japanese : c.english);
    }
    for (const BatchCase& c : batch) {
      SCOPED_TRACE(c.what);
      BatchProgressInfo info;
      info.current = c.current;
      info.total = c.total;
      info.fileName = L"a.jpg";
      EXPECT_EQ(BatchProcessingText(info, c.expectedPerFile, c.beforeFile, c.inFile),
                japanese ? c.japanese : c.english);
    }
  }
  // Leaves English selected for tests that run later in this process.
  SelectLanguage(kEnglish);
}

}  // namespace
}  // namespace quorvel::test
