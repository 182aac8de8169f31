// The two help pages: title, the sections in their order, the link to the other language, the
// program's dark colours, and nothing loaded from elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace quorvel {
namespace {

struct Page {
  const char* file;
  const char* title;
  const char* otherLanguage;
  std::vector<std::string> headings;
};

const Page kPages[] = {
    {"help_en.html",
     "<title>Quorvel Help - 3DGS Viewer &amp; Generator</title>",
     "href=\"help_jp.html\"",
     {"Overview", "File Selection", "AI Setup", "GPU Acceleration (CUDA)", "Batch Conversion",
      "Viewing Modes", "External Display: Looking Glass, VR Glasses, 3D TV &amp; Projector",
      "Navigation", "Control Panel Guide", "Keyboard Shortcuts", "Looking Glass Calibration",
      "Looking Glass Quilt Settings &amp; Image Export", "Credits &amp; Licenses"}},
    {"help_jp.html",
     "<title>Quorvel ヘルプ - 3DGS ビューアー &amp; 生成アプリ</title>",
     "href=\"help_en.html\"",
     {"概要", "ファイルの選択", "AIのセットアップ", "GPUによる高速化 (CUDA)", "一括変換", "表示モード",
      "外部ディスプレイ: Looking Glass・VRグラス・3Dテレビ・プロジェクター", "ナビゲーション",
      "コントロールパネルの説明", "キーボードショートカット", "Looking Glassキャリブレーション",
      "Looking Glass Quilt設定と画像の書き出し", "クレジットとライセンス"}},
};

std::vector<std::string> Headings(const std::string& html) {
  std::vector<std::string> found;
  for (std::size_t at = html.find("<h2>"); at != std::string::npos;
       at = html.find("<h2>", at + 1)) {
    std::size_t end = html.find("</h2>", at);
    found.push_back(html.substr(at + 4, end - at - 4));
  }
  return found;
}

TEST(HelpPages, TitleSectionsLinkAndStyle) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.file);
    const std::string html = test::ReadBytes(
        std::filesystem::path(QUORVEL_SOURCE_DIR) / "src/web/assets" / page.file);
    ASSERT_FALSE(html.empty());
    EXPECT_NE(html.find(page.title), std::string::npos);
    EXPECT_EQ(Headings(html), page.headings);
    // The link to the other language sits at the foot of the page.
    std::size_t footer = html.find("<footer>");
    ASSERT_NE(footer, std::string::npos);
    EXPECT_GT(html.find(page.otherLanguage), footer);
    EXPECT_NE(html.find("background: rgb(30, 30, 46)"), std::string::npos);
    EXPECT_NE(html.find("color: rgb(205, 214, 244)"), std::string::npos);
    // Self-contained: no scripts, style sheets, images or fonts from other files.
    for (const char* external : {"<script", "<link", " src=", "url(", "@import", "<iframe"}) {
      EXPECT_EQ(html.find(external), std::string::npos) << external;
    }
  }
}

// The assembled pages, which the program carries, name the program's version in their footers;
// the sources hold the placeholder for it.
TEST(HelpPages, AssembledPagesShowTheVersionInTheFooter) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.file);
    const std::string html =
        test::ReadBytes(std::filesystem::path(QUORVEL_WEB_ASSET_DIR) / page.file);
    const std::size_t footer = html.find("<footer>");
    ASSERT_NE(footer, std::string::npos);
    const std::size_t version =
        html.find(std::string("Quorvel ") + QUORVEL_PROJECT_VERSION + "</span>");
    EXPECT_GT(version, footer);
    EXPECT_LT(version, html.find("</footer>"));
    EXPECT_EQ(html.find("@QUORVEL_VERSION@"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel
