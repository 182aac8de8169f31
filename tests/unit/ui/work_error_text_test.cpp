// Every download and conversion failure and every conversion stage in both languages, with
// its path, text or counts kept.
#include <gtest/gtest.h>

#include <string>

#include "app/strings.h"
#include "download/download_error.h"
#include "pipeline/conversion_error.h"
#include "pipeline/execution_provider.h"
#include "platform/text.h"
#include "ui/work_error_text.h"

namespace quorvel {
namespace {

// Compares the texts made from download errors, conversion errors and conversion stages with
// literal English and Japanese lines. Three of the tests walk a table: each row goes to
// EnglishText directly, then to ExpectInBothLanguages, which selects a language, asks for the
// window's text and compares it. The selected language is state that outlives a test, so the
// helper and the tests leave English selected when they finish. Cancel and stall have a test of
// their own, because there the window's text is compared with the string table instead of a
// literal.
constexpr std::uint64_t kMiB = 1048576;

// The window's text in English and in Japanese; English is chosen again afterwards.
template <typename WindowText>
void ExpectInBothLanguages(WindowText text, const wchar_t* english, const wchar_t* japanese) {
  // The text comes in as a callable, not as a finished string, because it has to be built again
  // after each SelectLanguage. A string made by the caller would be in one language for both
  // comparisons.
  SelectLanguage(0x0409);
  EXPECT_EQ(text(), english);
  SelectLanguage(0x0411);
  EXPECT_EQ(text(), japanese);
  // EXPECT_EQ does not leave the function, so English is selected again even after a mismatch, and
  // one failing row does not turn the following rows Japanese.
  SelectLanguage(0x0409);
}

// The rows are not tied to the order of the enum: each names its own code, and a code may have
// several rows, as Internal does with and without a text.
TEST(WorkErrorText, EveryDownloadErrorInBothLanguages) {
  using C = DownloadErrorCode;
  struct Case {
    // Filled in order: code, path or text, then two numbers whose meaning depends on the code.
    // Incomplete holds received and total bytes (1000, 2000), DiskFull needed and free bytes,
    // HttpStatus the status in the first number alone. SentMoreThanAnnounced and LargerThanLimit
    // use only the second, so their first is 0.
    DownloadError error;
    const wchar_t* english;
    const wchar_t* japanese;
  };
  // Sizes shown in MB are whole units of 1048576 bytes with the rest dropped. The odd bytes in the
  // rows check this: 20 * kMiB + 5 is 20971525 bytes and must read 20 MB, not 21, and 300 * kMiB +
  // 7 must read 300 MB. The rows that speak of bytes print the number as it is.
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
    // A failure prints the code's number to show which row it was. Both Internal rows print the
    // same number, so there the compared texts tell them apart.
    SCOPED_TRACE(static_cast<int>(c.error.code));
    // The window's English is the command line's English.
    EXPECT_EQ(EnglishText(c.error), c.english);
    ExpectInBothLanguages([&] { return DownloadErrorText(c.error); }, c.english, c.japanese);
  }
}

// A cancel and a stall read as the window has always shown them; the command line keeps its own.
TEST(WorkErrorText, CancelAndStallUseTheWindowsTexts) {
  // The expected side is looked up under the same language, so this checks which string is chosen
  // and not its wording. Rewording either entry in the string table needs no change here.
  for (std::uint16_t language : {std::uint16_t{0x0409}, std::uint16_t{0x0411}}) {
    SelectLanguage(language);
    EXPECT_EQ(DownloadErrorText({DownloadErrorCode::Cancelled}), GetString(IDS_DL_CANCELLED));
    EXPECT_EQ(DownloadErrorText({DownloadErrorCode::Stalled}), GetString(IDS_DL_STALLED));
  }
  // The loop ends with Japanese selected, so English is put back for the tests that run later in
  // the same process.
  SelectLanguage(0x0409);
  EXPECT_EQ(EnglishText({DownloadErrorCode::Cancelled}), L"Download cancelled.");
  EXPECT_EQ(EnglishText({DownloadErrorCode::Stalled}), L"The server stopped sending.");
}

// The window's English line is the command line's (EnglishText); the detail is never part of it.
TEST(WorkErrorText, EveryConversionErrorInBothLanguages) {
  using C = ConversionErrorCode;
  // Four rows carry this detail: OpenOutput, WriteOutput, OpenImage and ImageTooLarge. None of
  // their expected lines contains it, so a text that began to append it would fail in both
  // languages.
  const std::wstring detail = L"/p/a.jpg: no such file";
  struct Case {
    // Filled in order: code, text, a list of numbers, detail. The numbers appear in the line in
    // list order: {4, 63, 64, 1} reads as output 4 holding 63 values, fewer than 64 x 1.
    ConversionError error;
    const wchar_t* english;
    const wchar_t* japanese;
  };
  // The rows must stand in the order of the enum, since the loop compares each row's index with
  // its code. Internal and RuntimeFailed show a difference between the languages: English is the
  // bare text, while Japanese puts a lead-in before it.
  const Case cases[] = {
      {{C::Cancelled}, L"Generation cancelled.", L"生成をキャンセルしました。"},
      {{C::OutOfMemory}, L"bad allocation", L"メモリが足りません"},
      {{C::Unknown}, L"Unknown error during inference.", L"推論中に不明なエラーが発生しました。"},
      {{C::Internal, L"caf\u00E9"}, L"caf\u00E9", L"内部エラー: caf\u00E9"},
      {{C::OpenOutput, {}, {}, detail}, L"Cannot open output file", L"出力ファイルを開けません"},
      {{C::WriteOutput, {}, {}, detail}, L"Failed to write output file",
       L"出力ファイルに書き込めませんでした"},
      {{C::OpenImage, {}, {}, detail}, L"Failed to open file for stb_image",
       L"画像ファイルを開けません"},
      {{C::ImageTooLarge, {}, {20000, 15000}, detail}, L"image too large (20000 \u00D7 15000)",
       L"画像が大きすぎます (20000 \u00D7 15000)"},
      {{C::DecodeImage, L"bad BMP size"}, L"stb_image failed to load (bad BMP size)",
       L"画像を読み込めませんでした (bad BMP size)"},
      {{C::ResizeImage}, L"stb_image_resize failed", L"画像のリサイズに失敗しました"},
      {{C::RuntimeMissing, L"MSVCP140.dll"},
       L"ONNX Runtime cannot run: MSVCP140.dll is missing. Install the Microsoft Visual C++ "
       L"2015-2022 Redistributable (x64) from https://aka.ms/vs/17/release/vc_redist.x64.exe",
       L"ONNX Runtime を実行できません: MSVCP140.dll がありません。Microsoft Visual C++ 2015-2022 "
       L"再頒布可能パッケージ (x64) を https://aka.ms/vs/17/release/vc_redist.x64.exe "
       L"からインストールしてください"},
      {{C::RuntimeUnloadable},
       L"ONNX Runtime cannot be loaded: onnxruntime.dll is missing or damaged beside the program",
       L"ONNX Runtime を読み込めません: プログラムと同じ場所の onnxruntime.dll "
       L"が見つからないか壊れています"},
      {{C::RuntimeVersion, L"1.16.0"},
       L"The loaded ONNX Runtime does not provide API version 20 (1.16.0)",
       L"読み込まれた ONNX Runtime は API バージョン 20 に対応していません (1.16.0)"},
      {{C::RuntimeFailed, L"Load model from m.onnx failed"}, L"Load model from m.onnx failed",
       L"ONNX Runtime のエラー: Load model from m.onnx failed"},
      {{C::CudaMissing, L"CPUExecutionProvider "},
       L"CUDAExecutionProvider not found in the loaded DLL. Supported: CPUExecutionProvider ",
       L"読み込まれた DLL に CUDAExecutionProvider がありません。対応: CPUExecutionProvider "},
      {{C::ModelIsFolder, L"/m"}, L"Load model from /m failed: it is a folder",
       L"/m からモデルを読み込めません: フォルダーです"},
      {{C::ModelNotFile, L"/dev/null"},
       L"Load model from /dev/null failed: not a regular file (a device, FIFO or socket)",
       L"/dev/null からモデルを読み込めません: 通常のファイルではありません "
       L"(デバイス、FIFO またはソケット)"},
      {{C::ImageTensorSize, {}, {12, 7077888}},
       L"Prepared image tensor has 12 values instead of 7077888",
       L"前処理した画像テンソルの値が 12 個です (7077888 個のはずです)"},
      {{C::UnexpectedInput, L"pixels"}, L"Unexpected model input: pixels",
       L"想定外のモデル入力: pixels"},
      {{C::OutputNotFloat, {}, {2}}, L"Model output 2 is not a 32-bit float tensor",
       L"モデル出力 2 は32ビット浮動小数点のテンソルではありません"},
      {{C::OutputNoDimensions}, L"Model output 0 has no dimensions", L"モデル出力 0 に次元がありません"},
      {{C::OutputGaussianCount, {}, {-1}}, L"Unexpected Gaussian count in model output: -1",
       L"モデル出力のガウシアン数が想定外です: -1"},
      {{C::OutputTooShort, {}, {4, 63, 64, 1}}, L"Model output 4 holds 63 values, fewer than 64 x 1",
       L"モデル出力 4 の値は 63 個で、64 x 1 個に足りません"},
      {{C::OutputColumns, {}, {13}}, L"Unexpected single-output column count: 13",
       L"単一出力の列数が想定外です: 13"},
      {{C::OutputCount, {}, {3}}, L"Unexpected number of model outputs: 3",
       L"モデル出力の数が想定外です: 3"},
      {{C::NoUsableGaussians}, L"The model produced no usable Gaussians",
       L"モデルが使えるガウシアンを出力しませんでした"},
      {{C::FewerRows}, L"Gaussian set holds fewer rows than its count",
       L"ガウシアンの行数が件数より少なくなっています"},
  };
  // The codes count from zero and FewerRows is taken as the last, so its value plus one is the
  // number of rows needed. A code added before it raises that number and stops the test here until
  // its row exists. A code added after it has to take its place in this line.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(C::FewerRows) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The index is enough to find the row, because it is also the value of the code expected
    // there.
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<std::size_t>(c.error.code), i);  // one case per code, in order
    EXPECT_EQ(EnglishText(c.error), c.english);
    EXPECT_EQ(ConversionFailure(c.error).what(), Utf8FromWide(c.english));
    ExpectInBothLanguages([&] { return ConversionErrorText(c.error); }, c.english, c.japanese);
  }
}

TEST(WorkErrorText, EveryConversionStageInBothLanguages) {
  using S = ConversionStage;
  struct Case {
    // Stage first, then the provider, which only the Inference rows set. The row with 7 expects
    // the CPU line: a provider number that has no wording of its own reads as CPU instead of
    // showing a number or a gap.
    ConversionProgress progress;
    const wchar_t* english;
    const wchar_t* japanese;
  } cases[] = {
      {{S::Preprocessing}, L"Preprocessing image\u2026", L"画像を前処理中\u2026"},
      {{S::Inference, kProviderCpu}, L"Running ONNX inference (CPU)\u2026",
       L"ONNX推論を実行中 (CPU)\u2026"},
      {{S::Inference, kProviderCuda}, L"Running ONNX inference (CUDA)\u2026",
       L"ONNX推論を実行中 (CUDA)\u2026"},
      {{S::Inference, 7}, L"Running ONNX inference (CPU)\u2026", L"ONNX推論を実行中 (CPU)\u2026"},
      {{S::Unprojecting}, L"Unprojecting Gaussians\u2026", L"ガウシアンを逆投影中\u2026"},
      {{S::Writing}, L"Saving PLY\u2026", L"PLYを保存中\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.english));
    EXPECT_EQ(EnglishText(c.progress), c.english);
    ExpectInBothLanguages([&] { return ConversionStageText(c.progress); }, c.english, c.japanese);
  }
}

}  // namespace
}  // namespace quorvel
