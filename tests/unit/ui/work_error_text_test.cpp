// Every download failure in both languages, with its path or counts kept.
#include <gtest/gtest.h>

#include <string>

#include "app/strings.h"
#include "download/download_error.h"
#include "ui/work_error_text.h"

namespace quorvel {
namespace {

constexpr std::uint64_t kMiB = 1048576;

TEST(WorkErrorText, EveryDownloadErrorInBothLanguages) {
  using C = DownloadErrorCode;
  struct Case {
    DownloadError error;
    const wchar_t* english;
    const wchar_t* japanese;
  };
  const Case cases[] = {
      {{C::BadUrl}, L"Failed to parse download URL.", L"ダウンロードURLを解析できませんでした。"},
      {{C::DestinationIsFolder, L"/m/x.onnx"}, L"Cannot download to /m/x.onnx: it is a folder.",
       L"/m/x.onnx にはダウンロードできません: フォルダーです。"},
      {{C::DestinationNotFile, L"/dev/null"},
       L"Cannot download to /dev/null: it is not a regular file.",
       L"/dev/null にはダウンロードできません: 通常のファイルではありません。"},
      {{C::CreateFolder, L"/ro/m"}, L"Cannot create folder: /ro/m", L"フォルダーを作成できません: /ro/m"},
      {{C::CreateFile, L"/m/p"}, L"Cannot create output file: /m/p", L"出力ファイルを作成できません: /m/p"},
      {{C::WriteFile, L"/m/p"}, L"Failed to write output file: /m/p",
       L"出力ファイルに書き込めませんでした: /m/p"},
      {{C::MoveFile, L"/m/x.onnx"}, L"Failed to move downloaded file: /m/x.onnx",
       L"ダウンロードしたファイルを移動できませんでした: /m/x.onnx"},
      {{C::AnnouncedTooLarge, {}, 20 * kMiB + 5, 16 * kMiB},
       L"Download refused: the server announces 20 MB, more than the limit of 16 MB.",
       L"ダウンロードを拒否しました: サーバーが示すサイズ 20 MB は上限の 16 MB を超えています。"},
      {{C::DiskFull, L"/m", 1254 * kMiB, 300 * kMiB + 7},
       L"Not enough free space for the download: 1254 MB needed, 300 MB free in /m.",
       L"ダウンロードに必要な空き容量がありません: 1254 MB 必要ですが、空きは 300 MB です（/m）。"},
      {{C::Empty}, L"The server sent an empty file.", L"サーバーから空のファイルが送られました。"},
      {{C::NotAModel}, L"The downloaded file is not an ONNX model.",
       L"ダウンロードしたファイルはONNXモデルではありません。"},
      {{C::Checksum}, L"The downloaded file does not match the model's SHA-256 checksum.",
       L"ダウンロードしたファイルがモデルのSHA-256チェックサムと一致しません。"},
      {{C::HttpStatus, {}, 404}, L"HTTP error: 404", L"HTTPエラー: 404"},
      {{C::TooManyRedirects}, L"HTTP request failed: too many redirects.",
       L"HTTPリクエストに失敗しました: リダイレクトが多すぎます。"},
      {{C::SessionFailed}, L"WinHttpOpen failed.", L"WinHttpOpen に失敗しました。"},
      {{C::ConnectFailed}, L"WinHttpConnect failed.", L"WinHttpConnect に失敗しました。"},
      {{C::RequestFailed}, L"WinHttpOpenRequest failed.", L"WinHttpOpenRequest に失敗しました。"},
      {{C::HttpFailed}, L"HTTP request failed.", L"HTTPリクエストに失敗しました。"},
      {{C::NotContinuing},
       L"Download failed: the server's answer does not continue the partial file.",
       L"ダウンロードに失敗しました: サーバーの応答が途中までのファイルの続きになっていません。"},
      {{C::Incomplete, {}, 1000, 2000}, L"Download incomplete: received 1000 of 2000 bytes.",
       L"ダウンロードが完了していません: 1000 / 2000 バイトを受信しました。"},
      {{C::EndedEarly, {}, 1000},
       L"Download incomplete: the file ended after 1000 bytes, before the model was complete.",
       L"ダウンロードが完了していません: ファイルが 1000 バイトで終わり、モデルが揃っていません。"},
      {{C::Interrupted, {}, 1000}, L"Download interrupted after 1000 bytes.",
       L"ダウンロードが 1000 バイトで中断されました。"},
      {{C::SentMoreThanAnnounced, {}, 0, 2000},
       L"Download stopped: the server sent more than the 2000 bytes it announced.",
       L"ダウンロードを中止しました: サーバーが示した 2000 バイトより多く送られました。"},
      {{C::LargerThanLimit, {}, 0, 16 * kMiB}, L"Download stopped: larger than 16 MB.",
       L"ダウンロードを中止しました: 16 MB を超えています。"},
      {{C::Internal}, L"Download failed.", L"ダウンロードに失敗しました。"},
      {{C::Internal, L"bad_alloc"}, L"Download failed: bad_alloc",
       L"ダウンロードに失敗しました: bad_alloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error.code));
    // The window's English is the command line's English.
    EXPECT_EQ(EnglishText(c.error), c.english);
    SelectLanguage(0x0409);
    EXPECT_EQ(DownloadErrorText(c.error), c.english);
    SelectLanguage(0x0411);
    EXPECT_EQ(DownloadErrorText(c.error), c.japanese);
  }
  SelectLanguage(0x0409);
}

// A cancel and a stall read as the window has always shown them; the command line keeps its own.
TEST(WorkErrorText, CancelAndStallUseTheWindowsTexts) {
  for (std::uint16_t language : {std::uint16_t{0x0409}, std::uint16_t{0x0411}}) {
    SelectLanguage(language);
    EXPECT_EQ(DownloadErrorText({DownloadErrorCode::Cancelled}), GetString(IDS_DL_CANCELLED));
    EXPECT_EQ(DownloadErrorText({DownloadErrorCode::Stalled}), GetString(IDS_DL_STALLED));
  }
  SelectLanguage(0x0409);
  EXPECT_EQ(EnglishText({DownloadErrorCode::Cancelled}), L"Download cancelled.");
  EXPECT_EQ(EnglishText({DownloadErrorCode::Stalled}), L"The server stopped sending.");
}

}  // namespace
}  // namespace quorvel
