// Every entry of both string tables, and the choice of the table from the UI language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/strings.h"
#include "platform/folders.h"

namespace quorvel {
namespace {

// Pins the user-visible texts of the English and Japanese string tables and the rules that pick
// one of them. The expected rows are compared with the tables directly by id, so that check does
// not depend on the selected language, while the About texts are split into lines and checked for
// layout. The language tests go through SelectLanguage or SelectUserLanguage and then read the
// result back with CurrentLanguageIsJapanese or GetString. That selection is shared by the whole
// process, which is why the first test must run before the others and why the tests that change it
// end by selecting English again. The locale test, built only off Windows, also changes
// environment variables and relies on a scoped object to put them back.
struct Expected {
  // Used as a direct index into both tables and as the key for spotting duplicates, so the order
  // of the rows does not matter. Each id may appear in one row only.
  int id;
  const wchar_t* english;
  const wchar_t* japanese;
};

// The About box texts (41, 42) are checked on their own below.
const Expected kExpected[] = {
    {IDS_HEADER_MODEL, L"— ONNX Model —",
     L"— ONNXモデル —"},
    {IDS_HEADER_INPUT, L"— Input Image or 3DGS File —",
     L"— 入力画像または3DGSファイル —"},
    {IDS_HEADER_VIEWER, L"— Viewer Controls —",
     L"— ビューアー操作 —"},
    {IDS_DROP_HINT, L"You can also drop a file here to open it",
     L"ファイルをドロップしても開く事ができます"},
    {IDS_SELECT_FILE, L"Select File…",
     L"ファイルを選択…"},
    {IDS_EP_LABEL, L"Execution Provider:",
     L"実行プロパイダー:"},
    {IDS_EP_CPU, L"CPU",
     L"CPU"},
    {IDS_EP_CUDA, L"CUDA (nVidia)",
     L"CUDA (nVidia)"},
    {IDS_GENERATE, L"▶  Generate 3DGS",
     L"▶  3DGSを生成"},
    {IDS_MODE_SHARP, L"SHARP",
     L"SHARP"},
    {IDS_MODE_GENERAL, L"General",
     L"汎用"},
    {IDS_DISPLAY_LABEL, L"Display Target:",
     L"表示先:"},
    {IDS_DISPLAY_MAIN, L"Main Window",
     L"メインウィンドウ"},
    {IDS_DISPLAY_EXTERNAL, L"External Monitor",
     L"外部モニタ"},
    {IDS_REMOTE_HINT, L"Displaying on the external monitor.\nDrag or scroll here to control the model.",
     L"外部モニタに表示中です。\nここでドラッグ・スクロールするとモデルを操作できます。"},
    {IDS_STEREO_LABEL, L"Stereo Mode:",
     L"ステレオモード:"},
    {IDS_FOCUS_FMT, L"Focus: %d",
     L"フォーカス: %d"},
    {IDS_DEPTH_FMT, L"Depth: %d",
     L"深度: %d"},
    {IDS_SWAP, L"⇆ Swap L/R",
     L"⇆ 左右入替"},
    {IDS_RESET, L"↺ Reset",
     L"↺ リセット"},
    {IDS_SAVE_IMAGE, L"Save Image",
     L"画像を保存"},
    {IDS_STEREO_SBS, L"Side-by-Side (SBS)",
     L"左右並列 (SBS)"},
    {IDS_STEREO_LRRL, L"LR/RL",
     L"LR/RL"},
    {IDS_STEREO_DUBOIS, L"Dubois",
     L"Dubois"},
    {IDS_STEREO_COLOR_ANAGLYPH, L"Color Anaglyph",
     L"カラーアナグリフ"},
    {IDS_STEREO_GRAY_ANAGLYPH, L"Gray Anaglyph",
     L"グレーアナグリフ"},
    {IDS_STEREO_INTERLACED, L"Interlaced",
     L"インターレース"},
    {IDS_STEREO_HALF_SBS, L"Half-SBS",
     L"ハーフSBS"},
    {IDS_STEREO_LKG, L"Looking Glass",
     L"Looking Glass"},
    {IDS_DL_STARTING, L"Starting download…",
     L"ダウンロードを開始…"},
    {IDS_DL_COMPLETE, L"Download complete!",
     L"ダウンロード完了！"},
    {IDS_FAILED_PREFIX, L"Failed: ",
     L"失敗: "},
    {IDS_INFER_STARTING, L"Starting inference…",
     L"推論を開始…"},
    {IDS_CONVERT_DONE_FMT, L"Conversion successful! (%d sec)",
     L"変換完了！ (%d 秒)"},
    {IDS_ERROR_PREFIX, L"Error: ",
     L"エラー: "},
    {IDS_NEED_MODEL, L"Please select or download the ONNX model first.",
     L"ONNXモデルを選択またはダウンロードしてください。"},
    {IDS_WEBVIEW2_FAILED, L"WebView2 initialization failed. Please install WebView2 Runtime.",
     L"WebView2の初期化に失敗しました。WebView2ランタイムをインストールしてください。"},
    {IDS_DL_CONFIRM, L"The model file is approximately 1.3GB.\nDo you want to start the download?",
     L"モデルファイルは約1.3GBです。\nダウンロードを開始しますか？"},
    {IDS_DL_CAPTION, L"Download Model",
     L"モデルのダウンロード"},
    {IDS_CUDA_FALLBACK, L"CUDA-enabled onnxruntime.dll was not found.\nProcessing will fall back to CPU.\n\nFor GPU acceleration, download the CUDA build from the official site.",
     L"CUDA対応の onnxruntime.dll が見つかりませんでした。\n処理はCPUにフォールバックして続行します。\n\n高速化するには公式サイトからGPU(CUDA)用ライブラリを取得してください。"},
    {IDS_CUDA_FALLBACK_CAPTION, L"Execution Provider Fallback",
     L"実行プロパイダーの変更"},
    {IDS_LKG_CALIB_PROMPT, L"Could not get calibration data from Looking Glass Bridge.\nSelect a calibration JSON file? (Choose \"No\" to use the default calibration.)",
     L"Looking Glass Bridgeからキャリブレーションデータを取得できませんでした。\nキャリブレーションJSONファイルを選択しますか?(「いいえ」でデフォルトのキャリブレーションを使用します)"},
    {IDS_LKG_CALIB_CAPTION, L"Looking Glass Calibration",
     L"Looking Glassキャリブレーション"},
    {IDS_LKG_CALIB_CLEARED, L"The saved Looking Glass calibration has been cleared.",
     L"保存されていたLooking Glassのキャリブレーション値を消去しました。"},
    {IDS_EXTRACT_FAILED, L"Failed to extract embedded resources.\nCheck write permission to the temp folder.",
     L"リソースの展開に失敗しました。\n一時フォルダへの書き込み権限を確認してください。"},
    {IDS_COM_FAILED, L"COM initialization failed.",
     L"COMの初期化に失敗しました。"},
    {IDS_CLASS_FAILED, L"Window class registration failed.",
     L"ウィンドウクラスの登録に失敗しました。"},
    {IDS_WINDOW_FAILED, L"Failed to create main window.",
     L"メインウィンドウの作成に失敗しました。"},
    {IDS_LOADER_FAILED, L"WebView2Loader.dll could not be loaded.\nPlease verify the executable is intact.",
     L"WebView2Loader.dllを読み込めませんでした。\nEXEファイルが正しく配置されているか確認してください。"},
    {IDS_ELAPSED_FMT, L" (%d sec)",
     L" (%d 秒)"},
    {IDS_NOT_SELECTED, L"(Not selected)",
     L"(未選択)"},
    {IDS_DOWNLOAD_BUTTON, L"⬇  Download from HuggingFace",
     L"⇩  HuggingFaceからダウンロード"},
    {IDS_BATCH_TITLE, L"Batch Conversion",
     L"一括変換"},
    {IDS_BATCH_INPUT, L"Input Folder:",
     L"入力フォルダ:"},
    {IDS_BATCH_OUTPUT, L"Output Folder:",
     L"出力フォルダ:"},
    {IDS_BATCH_START, L"Start Conversion",
     L"変換スタート"},
    {IDS_BATCH_CANCEL, L"Cancel",
     L"中止"},
    {IDS_BROWSE, L"Browse…",
     L"参照…"},
    {IDS_BATCH_READY, L"Ready",
     L"待機中"},
    {IDS_BATCH_PROCESSING_FMT, L"Processing %d / %d: %s",
     L"処理中 %d / %d: %s"},
    {IDS_BATCH_DONE, L"Batch conversion complete!",
     L"一括変換が完了しました！"},
    {IDS_BATCH_CANCELLED, L"Batch conversion cancelled.",
     L"一括変換を中止しました。"},
    {IDS_BATCH_CANCEL_PENDING, L"Cancelling: the current file is stopped and not saved.",
     L"キャンセル中：処理中のファイルを中止し、保存しません。"},
    {IDS_BATCH_CLOSE, L"Close Dialog",
     L"ダイアログを閉じる"},
    {IDS_CONFLICT_TITLE, L"Conflict Resolution",
     L"競合の解決"},
    {IDS_CONFLICT_TEXT, L"Output files already exist in the destination folder.\nHow would you like to handle conflicts?",
     L"出力フォルダ内に同名のファイルが既に存在します。\nどのように処理しますか？"},
    {IDS_CONFLICT_OVERWRITE, L"Overwrite All",
     L"全て上書き"},
    {IDS_CONFLICT_RENAME, L"Rename All (Keep Both)",
     L"全て名前を変えて保存"},
    {IDS_CONFLICT_CANCEL, L"Cancel Batch",
     L"一括処理を中止"},
    {IDS_BATCH_ELAPSED_FMT, L"Elapsed: %d sec",
     L"経過時間: %d 秒"},
    {IDS_BATCH_BUTTON, L"Batch Conversion",
     L"一括変換"},
    {IDS_MENU_FILE, L"&File",
     L"ファイル(&F)"},
    {IDS_MENU_SELECT_FILE, L"Select &File...",
     L"ファイルを選択(&F)..."},
    {IDS_MENU_BATCH, L"&Batch Conversion...",
     L"一括変換(&B)..."},
    {IDS_MENU_SAVE_IMAGE, L"Save &Image\tS",
     L"画像を保存(&I)\tS"},
    {IDS_MENU_EXIT, L"E&xit\tQ",
     L"終了(&X)\tQ"},
    {IDS_MENU_VIEW, L"&View",
     L"表示(&V)"},
    {IDS_MENU_SIDE_PANEL, L"Side &Panel\tC",
     L"サイドパネル(&P)\tC"},
    {IDS_MENU_FULL_SCREEN, L"&Full Screen\tEnter",
     L"全画面(&F)\tEnter"},
    {IDS_MENU_CONTROLS, L"&Controls",
     L"コントロール(&C)"},
    {IDS_MENU_LKG, L"Looking Glass",
     L"Looking Glass"},
    {IDS_MENU_SHARP_MODE, L"&Sharp Mode",
     L"SHARPモード(&S)"},
    {IDS_MENU_GENERAL_MODE, L"&General Mode",
     L"汎用モード(&G)"},
    {IDS_MENU_STEREO, L"&Stereo Mode",
     L"ステレオモード(&T)"},
    {IDS_MENU_STEREO_SBS, L"Side-by-Side (SBS)",
     L"左右並列 (SBS)"},
    {IDS_MENU_STEREO_LRRL, L"LR/RL",
     L"LR/RL"},
    {IDS_MENU_STEREO_DUBOIS, L"Dubois",
     L"Dubois"},
    {IDS_MENU_STEREO_COLOR_ANAGLYPH, L"Color Anaglyph",
     L"カラーアナグリフ"},
    {IDS_MENU_STEREO_GRAY_ANAGLYPH, L"Gray Anaglyph",
     L"グレーアナグリフ"},
    {IDS_MENU_STEREO_INTERLACED, L"Interlaced",
     L"インターレース"},
    {IDS_MENU_STEREO_HALF_SBS, L"Half-SBS",
     L"ハーフSBS"},
    {IDS_MENU_STEREO_LKG, L"Looking Glass",
     L"Looking Glass"},
    {IDS_MENU_SWAP, L"S&wap L/R\tX",
     L"左右入替(&W)\tX"},
    {IDS_MENU_RESET, L"&Reset",
     L"リセット(&R)"},
    {IDS_MENU_LKG_CLEAR_CALIBRATION, L"Clear Looking Glass &Calibration",
     L"Looking Glassキャリブレーションをクリア(&C)"},
    {IDS_MENU_LKG_QUILT_SETTINGS, L"Looking Glass &Quilt Settings...",
     L"Looking Glass用のQuilt設定(&Q)..."},
    {IDS_QUILT_TITLE, L"Quilt Settings",
     L"Quilt設定"},
    {IDS_QUILT_X, L"Quilt X (3-10):",
     L"Quilt X (3～10):"},
    {IDS_QUILT_Y, L"Quilt Y (3-10):",
     L"Quilt Y (3～10):"},
    {IDS_QUILT_DEFAULT, L"Default",
     L"デフォルトに戻す"},
    {IDS_QUILT_RANGE_ERROR, L"Please enter values between 3 and 10 for both X and Y.",
     L"XとYどちらも3~10の範囲で入力してください。"},
    {IDS_MENU_LKG_SAVE_QUILT, L"Save Looking Glass &Quilt Image...",
     L"Looking Glass用Quilt画像を保存(&Q)..."},
    {IDS_QUILT_SAVE_TITLE, L"Save Quilt Image",
     L"Quilt画像を保存"},
    {IDS_QUILT_SAVE_FAILED, L"Failed to save the Quilt image.",
     L"Quilt画像の保存に失敗しました。"},
    {IDS_QUILT_SAVED, L"Quilt image saved.",
     L"Quilt画像を保存しました。"},
    {IDS_MENU_HELP, L"&Help",
     L"ヘルプ(&H)"},
    {IDS_MENU_HELP_ITEM, L"&Help",
     L"ヘルプ(&H)"},
    {IDS_MENU_ABOUT, L"&About...",
     L"バージョン情報(&A)..."},
    {IDS_VIEWER_UNREADABLE_FMT, L"Could not read %s.",
     L"%s を読み込めませんでした。"},
    {IDS_VIEWER_UNKNOWN_FORMAT_FMT, L"%s is not a splat file the viewer can show.",
     L"%s はビューアーで表示できる形式ではありません。"},
    {IDS_VIEWER_NO_SPLATS_FMT, L"%s contains no splats.",
     L"%s にはスプラットが含まれていません。"},
    {IDS_BATCH_GENERATION_RUNNING, L"A generation is still running. Start again when it has finished.",
     L"生成処理が実行中です。終了してから開始してください。"},
    {IDS_BATCH_FAILED_SUFFIX_FMT, L" (%d failed)",
     L"（%d 件失敗）"},
    {IDS_OPEN_FILTER_SUPPORTED, L"Images & 3DGS",
     L"画像 & 3DGS"},
    {IDS_OPEN_FILTER_IMAGES, L"Images",
     L"画像"},
    {IDS_OPEN_FILTER_SPLATS, L"3DGS Files",
     L"3DGSファイル"},
    {IDS_OPEN_FILTER_ALL, L"All Files",
     L"すべてのファイル"},
    {IDS_MODELS_FOLDER_MISSING, L"the application data folder could not be found",
     L"アプリケーションデータのフォルダーが見つかりません"},
    {IDS_DL_CANCEL, L"Cancel", L"キャンセル"},
    {IDS_DL_PROGRESS_FMT, L"Downloading… %s", L"ダウンロード中… %s"},
    {IDS_DL_RATE_LEFT_FMT, L"%s, %s left", L"%s、残り %s"},
    {IDS_DL_RETRY_FMT, L"Connection lost. Retrying in %d s (%d of %d)…",
     L"接続が切れました。%d 秒後に再試行します（%d/%d）…"},
    {IDS_DL_CANCELLED, L"Download cancelled. Download again to resume.",
     L"ダウンロードを中止しました。もう一度ダウンロードすると続きから再開します。"},
    {IDS_DL_STALLED, L"the server stopped sending", L"サーバーからの送信が止まりました"},
    {IDS_CANCEL_GENERATION, L"■  Cancel", L"■  キャンセル"},
    {IDS_GENERATION_CANCELLING, L"Cancelling…", L"キャンセルしています…"},
    {IDS_GENERATION_CANCELLED, L"Generation cancelled.", L"生成をキャンセルしました。"},
    {IDS_MODEL_PREPARING, L"Preparing the model…", L"モデルを準備しています…"},
    {IDS_MODEL_READY, L"Model ready.", L"モデルの準備ができました。"},
    {IDS_START_FILE_MISSING_FMT, L"File not found: %s",
     L"ファイルが見つかりません: %s"},
    {IDS_VIEWER_RESTARTED, L"The viewer stopped and was restarted.",
     L"ビューアーが停止したため、再起動しました。"},
    {IDS_WEBVIEW2_RUNTIME_MISSING,
     L"WebView2 initialization failed. Please install WebView2 Runtime: https://developer.microsoft.com/microsoft-edge/webview2/",
     L"WebView2の初期化に失敗しました。WebView2ランタイムをインストールしてください: https://developer.microsoft.com/microsoft-edge/webview2/"},
    {IDS_VIEWER_START_FAILED_FMT, L"The viewer could not start (%s).",
     L"ビューアーを起動できませんでした（%s）。"},
    {IDS_CHOOSE_MODEL, L"Choose a model first.",
     L"先にモデルを選択してください。"},
    {IDS_CHOOSE_IMAGE, L"Choose an image to convert.",
     L"変換する画像を選択してください。"},
    {IDS_SHOW_IN_FOLDER, L"Show in Folder",
     L"フォルダーで表示"},
    {IDS_HELP_OPEN_FAILED_FMT, L"Could not open the help file %s.",
     L"ヘルプファイル %s を開けませんでした。"},
    {IDS_HELP_TITLE, L"Quorvel Help",
     L"Quorvel ヘルプ"},
    {IDS_QUIT_WHILE_BUSY, L"A conversion, download or batch conversion is running.\nQuit anyway?",
     L"変換・ダウンロード・一括変換のいずれかが実行中です。\n終了しますか？"},
    {IDS_TITLE_SELECT_MODEL, L"Select ONNX Model",
     L"ONNXモデルを選択"},
    {IDS_TITLE_OPEN_FILE, L"Open Image or 3DGS File",
     L"画像または3DGSファイルを開く"},
    {IDS_TITLE_SAVE_PLY, L"Save 3DGS File",
     L"3DGSファイルの保存"},
    {IDS_TITLE_CALIBRATION, L"Select Calibration JSON",
     L"キャリブレーションJSONを選択"},
    {IDS_TITLE_INPUT_FOLDER, L"Select Input Folder",
     L"入力フォルダを選択"},
    {IDS_TITLE_OUTPUT_FOLDER, L"Select Output Folder",
     L"出力フォルダを選択"},
    {IDS_MODEL_SELECT, L"Select…",
     L"選択…"},
    {IDS_BATCH_NEED_INPUT, L"Choose an input folder.",
     L"入力フォルダを選択してください。"},
    {IDS_BATCH_NEED_OUTPUT, L"Choose an output folder.",
     L"出力フォルダを選択してください。"},
    {IDS_BATCH_NOT_A_FOLDER_FMT, L"Folder not found: %s",
     L"フォルダが見つかりません: %s"},
    {IDS_BATCH_COUNTS_FMT, L"%d converted, %d failed",
     L"%d 件変換、%d 件失敗"},
    {IDS_BATCH_OPEN_OUTPUT, L"Open Output Folder",
     L"出力フォルダを開く"},
    {IDS_CONFLICT_COUNT_FMT, L"%d output files already exist in the destination folder: %s\nHow would you like to handle conflicts?",
     L"出力フォルダ内に同名のファイルが %d 個あります: %s\nどのように処理しますか？"},
    {IDS_CONFLICT_MORE_FMT, L", … (%d more)",
     L"、…（他 %d 個）"},
    {IDS_REMAINING_FMT, L" — about %d sec left", L" — 残り約 %d 秒"},
    {IDS_BATCH_REMAINING_FMT, L"%d / %d files done — about %d sec left",
     L"%d / %d ファイル完了 — 残り約 %d 秒"},
    {IDS_IMAGE_SAVE_FAILED_FMT, L"Could not save the image: %s",
     L"画像を保存できませんでした: %s"},
    {IDS_CONFLICT_NAME_SEPARATOR, L", ", L"、"},
    {IDS_VIEWER_BROWSER_GONE, L"The viewer's browser stopped. It starts again when a file is shown.",
     L"ビューアーのブラウザーが停止しました。次にファイルを表示するときに再び起動します。"},
    {IDS_DLERR_BAD_URL, L"Failed to parse download URL.",
     L"ダウンロードURLを解析できませんでした。"},
    {IDS_DLERR_DEST_FOLDER_FMT, L"Cannot download to %s: it is a folder.",
     L"%s にはダウンロードできません: フォルダーです。"},
    {IDS_DLERR_DEST_NOT_FILE_FMT, L"Cannot download to %s: it is not a regular file.",
     L"%s にはダウンロードできません: 通常のファイルではありません。"},
    {IDS_DLERR_CREATE_FOLDER_FMT, L"Cannot create folder: %s",
     L"フォルダーを作成できません: %s"},
    {IDS_DLERR_CREATE_FILE_FMT, L"Cannot create output file: %s",
     L"出力ファイルを作成できません: %s"},
    {IDS_DLERR_WRITE_FILE_FMT, L"Failed to write output file: %s",
     L"出力ファイルに書き込めませんでした: %s"},
    {IDS_DLERR_MOVE_FILE_FMT, L"Failed to move downloaded file: %s",
     L"ダウンロードしたファイルを移動できませんでした: %s"},
    {IDS_DLERR_ANNOUNCED_TOO_LARGE_FMT, L"Download refused: the server announces %s MB, more than the limit of %s MB.",
     L"ダウンロードを拒否しました: サーバーが示すサイズ %s MB は上限の %s MB を超えています。"},
    {IDS_DLERR_DISK_FULL_FMT, L"Not enough free space for the download: %s MB needed, %s MB free in %s.",
     L"ダウンロードに必要な空き容量がありません: %s MB 必要ですが、空きは %s MB です（%s）。"},
    {IDS_DLERR_EMPTY, L"The server sent an empty file.",
     L"サーバーから空のファイルが送られました。"},
    {IDS_DLERR_NOT_A_MODEL, L"The downloaded file is not an ONNX model.",
     L"ダウンロードしたファイルはONNXモデルではありません。"},
    {IDS_DLERR_CHECKSUM, L"The downloaded file does not match the model's SHA-256 checksum.",
     L"ダウンロードしたファイルがモデルのSHA-256チェックサムと一致しません。"},
    {IDS_DLERR_HTTP_STATUS_FMT, L"HTTP error: %s",
     L"HTTPエラー: %s"},
    {IDS_DLERR_TOO_MANY_REDIRECTS, L"HTTP request failed: too many redirects.",
     L"HTTPリクエストに失敗しました: リダイレクトが多すぎます。"},
    {IDS_DLERR_SESSION_FAILED, L"WinHttpOpen failed.",
     L"WinHttpOpen に失敗しました。"},
    {IDS_DLERR_CONNECT_FAILED, L"WinHttpConnect failed.",
     L"WinHttpConnect に失敗しました。"},
    {IDS_DLERR_REQUEST_FAILED, L"WinHttpOpenRequest failed.",
     L"WinHttpOpenRequest に失敗しました。"},
    {IDS_DLERR_HTTP_FAILED, L"HTTP request failed.",
     L"HTTPリクエストに失敗しました。"},
    {IDS_DLERR_NOT_CONTINUING, L"Download failed: the server's answer does not continue the partial file.",
     L"ダウンロードに失敗しました: サーバーの応答が途中までのファイルの続きになっていません。"},
    {IDS_DLERR_INCOMPLETE_FMT, L"Download incomplete: received %s of %s bytes.",
     L"ダウンロードが完了していません: %s / %s バイトを受信しました。"},
    {IDS_DLERR_ENDED_EARLY_FMT, L"Download incomplete: the file ended after %s bytes, before the model was complete.",
     L"ダウンロードが完了していません: ファイルが %s バイトで終わり、モデルが揃っていません。"},
    {IDS_DLERR_INTERRUPTED_FMT, L"Download interrupted after %s bytes.",
     L"ダウンロードが %s バイトで中断されました。"},
    {IDS_DLERR_SENT_MORE_FMT, L"Download stopped: the server sent more than the %s bytes it announced.",
     L"ダウンロードを中止しました: サーバーが示した %s バイトより多く送られました。"},
    {IDS_DLERR_LARGER_THAN_LIMIT_FMT, L"Download stopped: larger than %s MB.",
     L"ダウンロードを中止しました: %s MB を超えています。"},
    {IDS_DLERR_INTERNAL, L"Download failed.",
     L"ダウンロードに失敗しました。"},
    {IDS_DLERR_INTERNAL_FMT, L"Download failed: %s",
     L"ダウンロードに失敗しました: %s"},
    {IDS_STAGE_PREPROCESSING, L"Preprocessing image…",
     L"画像を前処理中…"},
    {IDS_STAGE_INFERENCE_CPU, L"Running ONNX inference (CPU)…",
     L"ONNX推論を実行中 (CPU)…"},
    {IDS_STAGE_INFERENCE_CUDA, L"Running ONNX inference (CUDA)…",
     L"ONNX推論を実行中 (CUDA)…"},
    {IDS_STAGE_UNPROJECTING, L"Unprojecting Gaussians…",
     L"ガウシアンを逆投影中…"},
    {IDS_STAGE_WRITING, L"Saving PLY…",
     L"PLYを保存中…"},
    {IDS_CVERR_OUT_OF_MEMORY, L"bad allocation",
     L"メモリが足りません"},
    {IDS_CVERR_UNKNOWN, L"Unknown error during inference.",
     L"推論中に不明なエラーが発生しました。"},
    {IDS_CVERR_INTERNAL_FMT, L"%s",
     L"内部エラー: %s"},
    {IDS_CVERR_OPEN_OUTPUT, L"Cannot open output file",
     L"出力ファイルを開けません"},
    {IDS_CVERR_WRITE_OUTPUT, L"Failed to write output file",
     L"出力ファイルに書き込めませんでした"},
    {IDS_CVERR_OPEN_IMAGE, L"Failed to open file for stb_image",
     L"画像ファイルを開けません"},
    {IDS_CVERR_IMAGE_TOO_LARGE_FMT, L"image too large (%s × %s)",
     L"画像が大きすぎます (%s × %s)"},
    {IDS_CVERR_DECODE_IMAGE_FMT, L"stb_image failed to load (%s)",
     L"画像を読み込めませんでした (%s)"},
    {IDS_CVERR_RESIZE_IMAGE, L"stb_image_resize failed",
     L"画像のリサイズに失敗しました"},
    {IDS_CVERR_RUNTIME_MISSING_FMT, L"ONNX Runtime cannot run: %s is missing. Install the Microsoft Visual C++ 2015-2022 Redistributable (x64) from https://aka.ms/vs/17/release/vc_redist.x64.exe",
     L"ONNX Runtime を実行できません: %s がありません。Microsoft Visual C++ 2015-2022 再頒布可能パッケージ (x64) を https://aka.ms/vs/17/release/vc_redist.x64.exe からインストールしてください"},
    {IDS_CVERR_RUNTIME_UNLOADABLE, L"ONNX Runtime cannot be loaded: onnxruntime.dll is missing or damaged beside the program",
     L"ONNX Runtime を読み込めません: プログラムと同じ場所の onnxruntime.dll が見つからないか壊れています"},
    {IDS_CVERR_RUNTIME_VERSION_FMT, L"The loaded ONNX Runtime does not provide API version 20 (%s)",
     L"読み込まれた ONNX Runtime は API バージョン 20 に対応していません (%s)"},
    {IDS_CVERR_RUNTIME_FAILED_FMT, L"%s",
     L"ONNX Runtime のエラー: %s"},
    {IDS_CVERR_CUDA_MISSING_FMT, L"CUDAExecutionProvider not found in the loaded DLL. Supported: %s",
     L"読み込まれた DLL に CUDAExecutionProvider がありません。対応: %s"},
    {IDS_CVERR_MODEL_IS_FOLDER_FMT, L"Load model from %s failed: it is a folder",
     L"%s からモデルを読み込めません: フォルダーです"},
    {IDS_CVERR_MODEL_NOT_FILE_FMT, L"Load model from %s failed: not a regular file (a device, FIFO or socket)",
     L"%s からモデルを読み込めません: 通常のファイルではありません (デバイス、FIFO またはソケット)"},
    {IDS_CVERR_IMAGE_TENSOR_SIZE_FMT, L"Prepared image tensor has %s values instead of %s",
     L"前処理した画像テンソルの値が %s 個です (%s 個のはずです)"},
    {IDS_CVERR_UNEXPECTED_INPUT_FMT, L"Unexpected model input: %s",
     L"想定外のモデル入力: %s"},
    {IDS_CVERR_OUTPUT_NOT_FLOAT_FMT, L"Model output %s is not a 32-bit float tensor",
     L"モデル出力 %s は32ビット浮動小数点のテンソルではありません"},
    {IDS_CVERR_OUTPUT_NO_DIMENSIONS, L"Model output 0 has no dimensions",
     L"モデル出力 0 に次元がありません"},
    {IDS_CVERR_OUTPUT_GAUSSIAN_COUNT_FMT, L"Unexpected Gaussian count in model output: %s",
     L"モデル出力のガウシアン数が想定外です: %s"},
    {IDS_CVERR_OUTPUT_TOO_SHORT_FMT, L"Model output %s holds %s values, fewer than %s x %s",
     L"モデル出力 %s の値は %s 個で、%s x %s 個に足りません"},
    {IDS_CVERR_OUTPUT_COLUMNS_FMT, L"Unexpected single-output column count: %s",
     L"単一出力の列数が想定外です: %s"},
    {IDS_CVERR_OUTPUT_COUNT_FMT, L"Unexpected number of model outputs: %s",
     L"モデル出力の数が想定外です: %s"},
    {IDS_CVERR_NO_USABLE_GAUSSIANS, L"The model produced no usable Gaussians",
     L"モデルが使えるガウシアンを出力しませんでした"},
    {IDS_CVERR_FEWER_ROWS, L"Gaussian set holds fewer rows than its count",
     L"ガウシアンの行数が件数より少なくなっています"},
};

// Runs first in this file: nothing has chosen a language yet.
TEST(Strings, ReadBeforeLanguageChoiceIsEnglish) {
  // GoogleTest runs the tests of a suite in the order they are defined unless shuffling is
  // requested, so a test that selects a language has to stay below this one. The text chosen here
  // differs between the two tables, so reading the Japanese one by default would show up at once.
  EXPECT_STREQ(GetString(IDS_EXTRACT_FAILED),
               L"Failed to extract embedded resources.\nCheck write permission to the temp folder.");
  // Checks the flag as well as the text, because callers can ask for either and both have to agree
  // before a choice is made.
  EXPECT_FALSE(CurrentLanguageIsJapanese());
}

// Three checks together prove coverage: the number of rows, the number of distinct ids, and the
// absence of the two About ids. Adding a string id that raises kStringCount makes this test fail
// until a row with both texts is added to kExpected.
TEST(Strings, EveryEntryOfBothTables) {
  // The 2 stands for IDS_ABOUT_TEXT and IDS_ABOUT_CAPTION, which have a test of their own. If
  // another id is ever left out of kExpected, this number, the one after the loop and the list of
  // excluded ids there must change together.
  ASSERT_EQ(std::size(kExpected), kStringCount - 2);
  std::set<int> seen;
  for (const Expected& e : kExpected) {
    // A failed comparison prints the two texts but not which entry they came from. The trace adds
    // the numeric id, which matters for entries that share a text, such as IDS_STEREO_SBS and
    // IDS_MENU_STEREO_SBS.
    SCOPED_TRACE(e.id);
    // Recorded before the comparisons, and those are EXPECT rather than ASSERT, so one wrong text
    // neither hides later mismatches nor upsets the count after the loop.
    seen.insert(e.id);
    // EXPECT_STREQ compares the characters, not the pointers. The match is exact, so menu
    // ampersands, tab-separated shortcut letters, line breaks and double spaces are all pinned.
    EXPECT_STREQ(EnglishStringTable()[static_cast<std::size_t>(e.id)], e.english);
    // Placeholders are pinned too. A translation that lost a %d or swapped a %d with a %s would no
    // longer match its format arguments, and it fails here before any formatting code uses it.
    EXPECT_STREQ(JapaneseStringTable()[static_cast<std::size_t>(e.id)], e.japanese);
  }
  // The row count alone would accept a row pasted twice in place of another. With one such
  // duplicate, the array still has kStringCount - 2 rows but the set holds one id fewer, so this
  // line fails.
  EXPECT_EQ(seen.size(), kStringCount - 2);
  // Rules out the remaining way to reach the right count, which is listing an About id and
  // forgetting an ordinary one. Each count is 0 or 1 because a set holds an id at most once, so a
  // sum of 0 means neither is present.
  EXPECT_EQ(seen.count(IDS_ABOUT_TEXT) + seen.count(IDS_ABOUT_CAPTION), 0u);
}

// Splits at line breaks.
std::vector<std::wstring> Lines(const std::wstring& text) {
  // The result has one more element than the text has line breaks, so blank lines are kept:
  // "a\n\nb" gives "a", "" and "b". An empty text gives one empty line, never an empty vector. The
  // About test depends on this, since it addresses lines by fixed position and expects a blank one
  // at index 1.
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(L'\n', start);
    // For the last line end is npos, the largest size value, so end - start is still at least the
    // length of the rest, and substr cuts it off at the end of the text. No separate branch is
    // needed for the tail.
    lines.push_back(text.substr(start, end - start));
    // Tested only after the push, otherwise the text behind the last line break would be lost.
    if (end == std::wstring::npos) return lines;
    // Skips the line break itself. If the text ends with one, start becomes equal to its size,
    // which find and substr both accept, and the next round adds a final empty line.
    start = end + 1;
  }
}

// The About text is checked by structure instead of as one long literal: title at index 0, blank
// line at 1, heading at 2, credits from 3 on. Names of the components are fixed, but most credit
// holders are only required to be there.
TEST(Strings, AboutBoxLayoutAndCredits) {
  EXPECT_STREQ(EnglishStringTable()[IDS_ABOUT_CAPTION], L"About Quorvel");
  EXPECT_STREQ(JapaneseStringTable()[IDS_ABOUT_CAPTION], L"Quorvel について");
  struct Case {
    // A pointer, so that one loop can run over both tables without copying them. Taking the
    // address requires the accessors to return references.
    const StringTable* table;
    const wchar_t* creditsLine;
    // Holds only the start of the line, up to and including the opening parenthesis, because the
    // word for "model" is translated while the holder that follows is not compared here.
    const wchar_t* modelName;
  };
  for (const Case& c : {Case{&EnglishStringTable(), L"Credits:", L"  SHARP model ("},
                        Case{&JapaneseStringTable(), L"クレジット:", L"  SHARPモデル ("}}) {
    // The table entry is turned into a temporary string for this call. Lines returns copies of the
    // pieces, so nothing in the vector points into that temporary.
    std::vector<std::wstring> lines = Lines((*c.table)[IDS_ABOUT_TEXT]);
    // Fatal on purpose, since the fixed indexes below would otherwise read past the end of a
    // shorter text. Eight lines mean the three of the header plus at least five credits; more
    // credits are allowed and are covered by the loop below.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], L"Quorvel Ver0.2");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines[2], c.creditsLine);
    EXPECT_EQ(lines[3], L"  ONNX Runtime (Microsoft)");
    // Calling rfind with position 0 can match only at the very start, so a result of 0 means
    // "begins with". Failure would show just two numbers, hence the line itself is added to the
    // message.
    EXPECT_EQ(lines[4].rfind(c.modelName, 0), 0u) << lines[4].c_str();
    EXPECT_EQ(lines[5].rfind(L"  Three.js (", 0), 0u);
    EXPECT_EQ(lines[6].rfind(L"  Spark Splats (", 0), 0u);
    // Starts at the first credit and also runs over the lines already matched above, so a credit
    // appended later must follow the same layout without any change to this test.
    for (std::size_t i = 3; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      // Each credit: two spaces, a name, its credit holder in parentheses.
      EXPECT_EQ(lines[i].rfind(L"  ", 0), 0u);
      // Together with the check before it, this makes the indent exactly two spaces; a third one
      // would pass the prefix check but fail here.
      EXPECT_NE(lines[i][2], L' ');
      EXPECT_NE(lines[i].find(L" ("), std::wstring::npos);
      // Demanding the parenthesis as the very last character also catches trailing spaces, a stray
      // carriage return or text added after the holder.
      EXPECT_EQ(lines[i].back(), L')');
    }
  }
  // Apart from the heading words both languages credit the same components.
  std::vector<std::wstring> en = Lines(EnglishStringTable()[IDS_ABOUT_TEXT]);
  // Fetched again outside the loop because the comparison needs both languages side by side, while
  // the loop above sees one table at a time.
  std::vector<std::wstring> ja = Lines(JapaneseStringTable()[IDS_ABOUT_TEXT]);
  // Has to be fatal: the loop below is bounded by the English size but also indexes the Japanese
  // vector. It also fails if a credit is added to one language only.
  ASSERT_EQ(en.size(), ja.size());
  // Begins at 5 because index 2 (the heading) and index 4 (the model name) are translated. Indexes
  // 0, 1 and 3 were already compared with the same literal for both languages, so they need no
  // second look.
  for (std::size_t i = 5; i < en.size(); ++i) EXPECT_EQ(en[i], ja[i]);
}

// A Windows language id keeps the primary language in its low 10 bits and the sub-language above
// them. Both 0x0411 and 0x0811 reduce to 0x11, Japanese, with sub-languages 1 and 2, while 0x0412
// reduces to 0x12 and must not match. Comparing whole ids would therefore miss some of the rows
// below.
TEST(Strings, LanguageChoiceByPrimaryLanguageId) {
  struct Case {
    std::uint16_t languageId;
    bool japanese;
  };
  const Case cases[] = {
      {0x0411, true},   // Japanese (Japan)
      {0x0811, true},   // another sub-language of Japanese
      {0x0409, false},  // English (United States)
      {0x0407, false},  // German
      {0x0804, false},  // Chinese (Simplified)
      {0x0412, false},  // Korean
      {0x0011, true},   // primary id alone
  };
  // Order of the rows is useful: the selection goes from Japanese to English at the third row and
  // back to Japanese at the last. A choice that could be made only once would fail on the way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.languageId);
    SelectLanguage(c.languageId);
    EXPECT_EQ(CurrentLanguageIsJapanese(), c.japanese);
    // Confirms that the lookup follows the selection, not merely the flag. This entry suits the
    // purpose because the two texts differ even in their leading arrow.
    EXPECT_STREQ(GetString(IDS_DOWNLOAD_BUTTON),
                 c.japanese ? L"⇩  HuggingFaceからダウンロード" : L"⬇  Download from HuggingFace");
  }
  // The ids just outside each end of the range must give an empty text. EXPECT_STREQ treats a null
  // pointer as different from an empty string, so returning null would fail, and callers can use
  // the result without a null check.
  EXPECT_STREQ(GetString(-1), L"");
  EXPECT_STREQ(GetString(static_cast<int>(kStringCount)), L"");
  // The last row leaves Japanese selected, and that would carry over into whatever test runs next
  // in this process.
  SelectLanguage(0x0409);
}

#ifndef _WIN32
// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironment {
 public:
  // Copies the values instead of keeping the pointers from getenv, because a later setenv or
  // unsetenv may change or invalidate the storage they point to. Must run before the first call of
  // Set, or the test's own values would be saved as the originals.
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Null means the variable does not exist and is stored as nullopt, which is kept apart from
      // a variable that exists with an empty value. Without that difference the destructor would
      // create variables that were absent before.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Runs on any way out of the test's scope, including a fatal assertion that returns early. It
  // puts back environment variables only; the selected language is separate state that the test
  // must reset itself.
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) Set(kNames[i], saved_[i]);
  }
  // Static, so the test can change a variable without going through the object, but nothing is
  // saved here. Only names listed in kNames are restored, so a test that sets another variable has
  // to add it there first.
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      // The final 1 lets setenv replace an existing value. With 0, the value left by the previous
      // table row would stay in place.
      setenv(name, value->c_str(), 1);
    } else {
      // Removes the variable entirely, since setting it to an empty string would be a different
      // case, one the table below tests on its own.
      unsetenv(name);
    }
  }
  // The constructor and the destructor both walk this array by position, so adding a name here is
  // enough to have it saved and restored.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  // Parallel to kNames: element i belongs to name i. Filled once in the constructor and not
  // changed afterwards.
  std::vector<std::optional<std::string>> saved_;
};

// Covers how the variables rank: LANGUAGE, then LC_ALL, LC_MESSAGES and LANG. In the row with
// LC_ALL=de_DE.UTF-8 the two weaker variables both say Japanese, yet the answer is no, because the
// strongest value set decides alone and is not combined with the others.
TEST(Strings, UserLanguageFromLocaleVariables) {
  using V = std::optional<std::string>;
  struct Case {
    // Declared in order of rank, which is also the column order of the rows. An empty pair of
    // braces means the variable is unset, whereas V("") means it is set to nothing.
    V language, lcAll, lcMessages, lang;
    bool japanese;
  };
  // The jam_JM row guards against matching on the first two letters: it starts with "ja" but names
  // a different language, so the code has to be compared up to its end. The plain "ja" and
  // "ja_JP.UTF-8" rows show that territory and encoding are optional.
  const Case cases[] = {
      {{}, {}, {}, V("ja_JP.UTF-8"), true},
      {{}, {}, {}, V("en_US.UTF-8"), false},
      {{}, {}, {}, {}, false},                                  // nothing set
      {V("ja:en"), {}, {}, V("en_US.UTF-8"), true},              // LANGUAGE comes first
      {V("en:ja"), {}, {}, V("ja_JP.UTF-8"), false},             // only its first entry counts
      {V(":ja"), {}, {}, V("en_US.UTF-8"), true},                // empty entries are skipped
      {V(""), V("ja_JP.UTF-8"), {}, V("en_US.UTF-8"), true},     // empty counts as unset
      {{}, V("de_DE.UTF-8"), V("ja_JP.UTF-8"), V("ja_JP"), false},
      {{}, {}, V("ja"), V("en_US.UTF-8"), true},
      {{}, {}, {}, V("jam_JM"), false},                          // another language
      {{}, {}, {}, V("C"), false},
  };
  // Never used by name; its lifetime is the point. It has to be declared ahead of the loop, so
  // that the values it saves are those the process started with.
  LocaleEnvironment restore;
  for (const Case& c : cases) {
    // Prints the four values of the row in rank order, with "-" for an unset variable. An empty
    // value prints as nothing, so the two cases can be told apart in a failure message.
    SCOPED_TRACE(testing::Message() << c.language.value_or("-") << " " << c.lcAll.value_or("-")
                                    << " " << c.lcMessages.value_or("-") << " "
                                    << c.lang.value_or("-"));
    // All four variables are written for each row, including the unset ones, so neither the
    // previous row nor the machine's own locale leaks in. For example, LC_ALL=de_DE.UTF-8 left
    // over from one row would outrank LC_MESSAGES=ja in the next and turn its expected true into
    // false.
    LocaleEnvironment::Set("LANGUAGE", c.language);
    LocaleEnvironment::Set("LC_ALL", c.lcAll);
    LocaleEnvironment::Set("LC_MESSAGES", c.lcMessages);
    LocaleEnvironment::Set("LANG", c.lang);
    // Tests detection by itself, before anything is selected. If this line passes and the check
    // after SelectUserLanguage fails, the fault lies in applying the language rather than in
    // reading the variables.
    EXPECT_EQ(IsJapaneseLanguage(UserDefaultUiLanguage()), c.japanese);
    // Called again for each row, so the environment must be read anew each time. The first row
    // expects Japanese and the second does not, so a result remembered from the first call would
    // fail straight away.
    SelectUserLanguage();
    EXPECT_EQ(CurrentLanguageIsJapanese(), c.japanese);
  }
  // Selects English explicitly instead of counting on the last row to have done so, which keeps
  // later tests independent of how the rows are ordered.
  SelectLanguage(0x0409);
}
#endif

}  // namespace
}  // namespace quorvel
