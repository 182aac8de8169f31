#include "app/strings.h"

#include <atomic>

#include "platform/folders.h"

namespace quorvel {
namespace {

// The About box body: product line, then the credited components, each indented by two spaces
// with its credit holder in parentheses.
#ifdef _WIN32
#define QUORVEL_PLATFORM_CREDITS \
  L"  WebView2 (Microsoft Edge)\n"
#else
#define QUORVEL_PLATFORM_CREDITS \
  L"  GTK, WebKitGTK (The GTK Team, The WebKitGTK Team)\n" \
  L"  libcurl (The curl project)\n"
#endif
#define QUORVEL_COMMON_CREDITS \
  L"  stb_image, stb_image_resize2 (stb contributors)\n" \
  L"  Eigen (Eigen contributors)\n" \
  L"  JSON for Modern C++ (nlohmann/json contributors)"

constexpr const wchar_t* kAboutEnglish =
    L"Quorvel Ver0.2\n"
    L"\n"
    L"Credits:\n"
    L"  ONNX Runtime (Microsoft)\n"
    L"  SHARP model (Sharp-onnx export on Hugging Face)\n"
    L"  Three.js (three.js authors et al.)\n"
    L"  Spark Splats (World Labs)\n"
    QUORVEL_PLATFORM_CREDITS QUORVEL_COMMON_CREDITS;

constexpr const wchar_t* kAboutJapanese =
    L"Quorvel Ver0.2\n"
    L"\n"
    L"クレジット:\n"
    L"  ONNX Runtime (Microsoft)\n"
    L"  SHARPモデル (Sharp-onnx export on Hugging Face)\n"
    L"  Three.js (three.js authors et al.)\n"
    L"  Spark Splats (World Labs)\n"
    QUORVEL_PLATFORM_CREDITS QUORVEL_COMMON_CREDITS;

#undef QUORVEL_PLATFORM_CREDITS
#undef QUORVEL_COMMON_CREDITS

constexpr StringTable kEnglish = {
  L"— ONNX Model —",  // IDS_HEADER_MODEL
  L"— Input Image or 3DGS File —",  // IDS_HEADER_INPUT
  L"— Viewer Controls —",  // IDS_HEADER_VIEWER
  L"You can also drop a file here to open it",  // IDS_DROP_HINT
  L"Select File…",  // IDS_SELECT_FILE
  L"Execution Provider:",  // IDS_EP_LABEL
  L"CPU",  // IDS_EP_CPU
  L"CUDA (nVidia)",  // IDS_EP_CUDA
  L"▶  Generate 3DGS",  // IDS_GENERATE
  L"SHARP",  // IDS_MODE_SHARP
  L"General",  // IDS_MODE_GENERAL
  L"Display Target:",  // IDS_DISPLAY_LABEL
  L"Main Window",  // IDS_DISPLAY_MAIN
  L"External Monitor",  // IDS_DISPLAY_EXTERNAL
  L"Displaying on the external monitor.\nDrag or scroll here to control the model.",  // IDS_REMOTE_HINT
  L"Stereo Mode:",  // IDS_STEREO_LABEL
  L"Focus: %d",  // IDS_FOCUS_FMT
  L"Depth: %d",  // IDS_DEPTH_FMT
  L"⇆ Swap L/R",  // IDS_SWAP
  L"↺ Reset",  // IDS_RESET
  L"Save Image",  // IDS_SAVE_IMAGE
  L"Side-by-Side (SBS)",  // IDS_STEREO_SBS
  L"LR/RL",  // IDS_STEREO_LRRL
  L"Dubois",  // IDS_STEREO_DUBOIS
  L"Color Anaglyph",  // IDS_STEREO_COLOR_ANAGLYPH
  L"Gray Anaglyph",  // IDS_STEREO_GRAY_ANAGLYPH
  L"Interlaced",  // IDS_STEREO_INTERLACED
  L"Half-SBS",  // IDS_STEREO_HALF_SBS
  L"Looking Glass",  // IDS_STEREO_LKG
  L"Starting download…",  // IDS_DL_STARTING
  L"Download complete!",  // IDS_DL_COMPLETE
  L"Failed: ",  // IDS_FAILED_PREFIX
  L"Starting inference…",  // IDS_INFER_STARTING
  L"Conversion successful! (%d sec)",  // IDS_CONVERT_DONE_FMT
  L"Error: ",  // IDS_ERROR_PREFIX
  L"Please select or download the ONNX model first.",  // IDS_NEED_MODEL
  L"WebView2 initialization failed. Please install WebView2 Runtime.",  // IDS_WEBVIEW2_FAILED
  L"The model file is approximately 1.3GB.\nDo you want to start the download?",  // IDS_DL_CONFIRM
  L"Download Model",  // IDS_DL_CAPTION
  L"CUDA-enabled onnxruntime.dll was not found.\nProcessing will fall back to CPU.\n\nFor GPU acceleration, download the CUDA build from the official site.",  // IDS_CUDA_FALLBACK
  L"Execution Provider Fallback",  // IDS_CUDA_FALLBACK_CAPTION
  kAboutEnglish,  // IDS_ABOUT_TEXT
  L"About Quorvel",  // IDS_ABOUT_CAPTION
  L"Could not get calibration data from Looking Glass Bridge.\nSelect a calibration JSON file? (Choose \"No\" to use the default calibration.)",  // IDS_LKG_CALIB_PROMPT
  L"Looking Glass Calibration",  // IDS_LKG_CALIB_CAPTION
  L"The saved Looking Glass calibration has been cleared.",  // IDS_LKG_CALIB_CLEARED
  L"Failed to extract embedded resources.\nCheck write permission to the temp folder.",  // IDS_EXTRACT_FAILED
  L"COM initialization failed.",  // IDS_COM_FAILED
  L"Window class registration failed.",  // IDS_CLASS_FAILED
  L"Failed to create main window.",  // IDS_WINDOW_FAILED
  L"WebView2Loader.dll could not be loaded.\nPlease verify the executable is intact.",  // IDS_LOADER_FAILED
  L" (%d sec)",  // IDS_ELAPSED_FMT
  L"(Not selected)",  // IDS_NOT_SELECTED
  L"⬇  Download from HuggingFace",  // IDS_DOWNLOAD_BUTTON
  L"Batch Conversion",  // IDS_BATCH_TITLE
  L"Input Folder:",  // IDS_BATCH_INPUT
  L"Output Folder:",  // IDS_BATCH_OUTPUT
  L"Start Conversion",  // IDS_BATCH_START
  L"Cancel",  // IDS_BATCH_CANCEL
  L"Browse…",  // IDS_BROWSE
  L"Ready",  // IDS_BATCH_READY
  L"Processing %d / %d: %s",  // IDS_BATCH_PROCESSING_FMT
  L"Batch conversion complete!",  // IDS_BATCH_DONE
  L"Batch conversion cancelled.",  // IDS_BATCH_CANCELLED
  L"Cancelling: the current file is stopped and not saved.",  // IDS_BATCH_CANCEL_PENDING
  L"Close Dialog",  // IDS_BATCH_CLOSE
  L"Conflict Resolution",  // IDS_CONFLICT_TITLE
  L"Output files already exist in the destination folder.\nHow would you like to handle conflicts?",  // IDS_CONFLICT_TEXT
  L"Overwrite All",  // IDS_CONFLICT_OVERWRITE
  L"Rename All (Keep Both)",  // IDS_CONFLICT_RENAME
  L"Cancel Batch",  // IDS_CONFLICT_CANCEL
  L"Elapsed: %d sec",  // IDS_BATCH_ELAPSED_FMT
  L"Batch Conversion",  // IDS_BATCH_BUTTON
  L"&File",  // IDS_MENU_FILE
  L"Select &File...",  // IDS_MENU_SELECT_FILE
  L"&Batch Conversion...",  // IDS_MENU_BATCH
  L"Save &Image\tS",  // IDS_MENU_SAVE_IMAGE
  L"E&xit\tQ",  // IDS_MENU_EXIT
  L"&View",  // IDS_MENU_VIEW
  L"Side &Panel\tC",  // IDS_MENU_SIDE_PANEL
  L"&Full Screen\tEnter",  // IDS_MENU_FULL_SCREEN
  L"&Controls",  // IDS_MENU_CONTROLS
  L"Looking Glass",  // IDS_MENU_LKG
  L"&Sharp Mode",  // IDS_MENU_SHARP_MODE
  L"&General Mode",  // IDS_MENU_GENERAL_MODE
  L"&Stereo Mode",  // IDS_MENU_STEREO
  L"Side-by-Side (SBS)",  // IDS_MENU_STEREO_SBS
  L"LR/RL",  // IDS_MENU_STEREO_LRRL
  L"Dubois",  // IDS_MENU_STEREO_DUBOIS
  L"Color Anaglyph",  // IDS_MENU_STEREO_COLOR_ANAGLYPH
  L"Gray Anaglyph",  // IDS_MENU_STEREO_GRAY_ANAGLYPH
  L"Interlaced",  // IDS_MENU_STEREO_INTERLACED
  L"Half-SBS",  // IDS_MENU_STEREO_HALF_SBS
  L"Looking Glass",  // IDS_MENU_STEREO_LKG
  L"S&wap L/R\tX",  // IDS_MENU_SWAP
  L"&Reset",  // IDS_MENU_RESET
  L"Clear Looking Glass &Calibration",  // IDS_MENU_LKG_CLEAR_CALIBRATION
  L"Looking Glass &Quilt Settings...",  // IDS_MENU_LKG_QUILT_SETTINGS
  L"Quilt Settings",  // IDS_QUILT_TITLE
  L"Quilt X (3-10):",  // IDS_QUILT_X
  L"Quilt Y (3-10):",  // IDS_QUILT_Y
  L"Default",  // IDS_QUILT_DEFAULT
  L"Please enter values between 3 and 10 for both X and Y.",  // IDS_QUILT_RANGE_ERROR
  L"Save Looking Glass &Quilt Image...",  // IDS_MENU_LKG_SAVE_QUILT
  L"Save Quilt Image",  // IDS_QUILT_SAVE_TITLE
  L"Failed to save the Quilt image.",  // IDS_QUILT_SAVE_FAILED
  L"Quilt image saved.",  // IDS_QUILT_SAVED
  L"&Help",  // IDS_MENU_HELP
  L"&Help",  // IDS_MENU_HELP_ITEM
  L"&About...",  // IDS_MENU_ABOUT
  L"Could not read %s.",  // IDS_VIEWER_UNREADABLE_FMT
  L"%s is not a splat file the viewer can show.",  // IDS_VIEWER_UNKNOWN_FORMAT_FMT
  L"%s contains no splats.",  // IDS_VIEWER_NO_SPLATS_FMT
  L"A generation is still running. Start again when it has finished.",  // IDS_BATCH_GENERATION_RUNNING
  L" (%d failed)",  // IDS_BATCH_FAILED_SUFFIX_FMT
  L"Images & 3DGS",  // IDS_OPEN_FILTER_SUPPORTED
  L"Images",  // IDS_OPEN_FILTER_IMAGES
  L"3DGS Files",  // IDS_OPEN_FILTER_SPLATS
  L"All Files",  // IDS_OPEN_FILTER_ALL
  L"the application data folder could not be found",  // IDS_MODELS_FOLDER_MISSING
  L"Cancel",  // IDS_DL_CANCEL
  L"Downloading… %s",  // IDS_DL_PROGRESS_FMT
  L"%s, %s left",  // IDS_DL_RATE_LEFT_FMT
  L"Connection lost. Retrying in %d s (%d of %d)…",  // IDS_DL_RETRY_FMT
  L"Download cancelled. Download again to resume.",  // IDS_DL_CANCELLED
  L"the server stopped sending",  // IDS_DL_STALLED
  L"■  Cancel",  // IDS_CANCEL_GENERATION
  L"Cancelling…",  // IDS_GENERATION_CANCELLING
  L"Generation cancelled.",  // IDS_GENERATION_CANCELLED
  L"Preparing the model…",  // IDS_MODEL_PREPARING
  L"Model ready.",  // IDS_MODEL_READY
  L"File not found: %s",  // IDS_START_FILE_MISSING_FMT
  L"The viewer stopped and was restarted.",  // IDS_VIEWER_RESTARTED
  L"WebView2 initialization failed. Please install WebView2 Runtime: https://developer.microsoft.com/microsoft-edge/webview2/",  // IDS_WEBVIEW2_RUNTIME_MISSING
  L"The viewer could not start (%s).",  // IDS_VIEWER_START_FAILED_FMT
  L"Choose a model first.",  // IDS_CHOOSE_MODEL
  L"Choose an image to convert.",  // IDS_CHOOSE_IMAGE
  L"Show in Folder",  // IDS_SHOW_IN_FOLDER
  L"Could not open the help file %s.",  // IDS_HELP_OPEN_FAILED_FMT
  L"Quorvel Help",  // IDS_HELP_TITLE
  L"A conversion, download or batch conversion is running.\nQuit anyway?",  // IDS_QUIT_WHILE_BUSY
  L"Select ONNX Model",  // IDS_TITLE_SELECT_MODEL
  L"Open Image or 3DGS File",  // IDS_TITLE_OPEN_FILE
  L"Save 3DGS File",  // IDS_TITLE_SAVE_PLY
  L"Select Calibration JSON",  // IDS_TITLE_CALIBRATION
  L"Select Input Folder",  // IDS_TITLE_INPUT_FOLDER
  L"Select Output Folder",  // IDS_TITLE_OUTPUT_FOLDER
  L"Select…",  // IDS_MODEL_SELECT
  L"Choose an input folder.",  // IDS_BATCH_NEED_INPUT
  L"Choose an output folder.",  // IDS_BATCH_NEED_OUTPUT
  L"Folder not found: %s",  // IDS_BATCH_NOT_A_FOLDER_FMT
  L"%d converted, %d failed",  // IDS_BATCH_COUNTS_FMT
  L"Open Output Folder",  // IDS_BATCH_OPEN_OUTPUT
  L"%d output files already exist in the destination folder: %s\nHow would you like to handle conflicts?",  // IDS_CONFLICT_COUNT_FMT
  L", … (%d more)",  // IDS_CONFLICT_MORE_FMT
  L" — about %d sec left",  // IDS_REMAINING_FMT
  L"%d / %d files done — about %d sec left",  // IDS_BATCH_REMAINING_FMT
  L"Could not save the image: %s",  // IDS_IMAGE_SAVE_FAILED_FMT
  L", ",  // IDS_CONFLICT_NAME_SEPARATOR
  L"The viewer's browser stopped. It starts again when a file is shown.",  // IDS_VIEWER_BROWSER_GONE
  L"Failed to parse download URL.",  // IDS_DLERR_BAD_URL
  L"Cannot download to %s: it is a folder.",  // IDS_DLERR_DEST_FOLDER_FMT
  L"Cannot download to %s: it is not a regular file.",  // IDS_DLERR_DEST_NOT_FILE_FMT
  L"Cannot create folder: %s",  // IDS_DLERR_CREATE_FOLDER_FMT
  L"Cannot create output file: %s",  // IDS_DLERR_CREATE_FILE_FMT
  L"Failed to write output file: %s",  // IDS_DLERR_WRITE_FILE_FMT
  L"Failed to move downloaded file: %s",  // IDS_DLERR_MOVE_FILE_FMT
  L"Download refused: the server announces %s MB, more than the limit of %s MB.",  // IDS_DLERR_ANNOUNCED_TOO_LARGE_FMT
  L"Not enough free space for the download: %s MB needed, %s MB free in %s.",  // IDS_DLERR_DISK_FULL_FMT
  L"The server sent an empty file.",  // IDS_DLERR_EMPTY
  L"The downloaded file is not an ONNX model.",  // IDS_DLERR_NOT_A_MODEL
  L"The downloaded file does not match the model's SHA-256 checksum.",  // IDS_DLERR_CHECKSUM
  L"HTTP error: %s",  // IDS_DLERR_HTTP_STATUS_FMT
  L"HTTP request failed: too many redirects.",  // IDS_DLERR_TOO_MANY_REDIRECTS
  L"WinHttpOpen failed.",  // IDS_DLERR_SESSION_FAILED
  L"WinHttpConnect failed.",  // IDS_DLERR_CONNECT_FAILED
  L"WinHttpOpenRequest failed.",  // IDS_DLERR_REQUEST_FAILED
  L"HTTP request failed.",  // IDS_DLERR_HTTP_FAILED
  L"Download failed: the server's answer does not continue the partial file.",  // IDS_DLERR_NOT_CONTINUING
  L"Download incomplete: received %s of %s bytes.",  // IDS_DLERR_INCOMPLETE_FMT
  L"Download incomplete: the file ended after %s bytes, before the model was complete.",  // IDS_DLERR_ENDED_EARLY_FMT
  L"Download interrupted after %s bytes.",  // IDS_DLERR_INTERRUPTED_FMT
  L"Download stopped: the server sent more than the %s bytes it announced.",  // IDS_DLERR_SENT_MORE_FMT
  L"Download stopped: larger than %s MB.",  // IDS_DLERR_LARGER_THAN_LIMIT_FMT
  L"Download failed.",  // IDS_DLERR_INTERNAL
  L"Download failed: %s",  // IDS_DLERR_INTERNAL_FMT
  L"Preprocessing image…",  // IDS_STAGE_PREPROCESSING
  L"Running ONNX inference (CPU)…",  // IDS_STAGE_INFERENCE_CPU
  L"Running ONNX inference (CUDA)…",  // IDS_STAGE_INFERENCE_CUDA
  L"Unprojecting Gaussians…",  // IDS_STAGE_UNPROJECTING
  L"Saving PLY…",  // IDS_STAGE_WRITING
  L"bad allocation",  // IDS_CVERR_OUT_OF_MEMORY
  L"Unknown error during inference.",  // IDS_CVERR_UNKNOWN
  L"%s",  // IDS_CVERR_INTERNAL_FMT
  L"Cannot open output file",  // IDS_CVERR_OPEN_OUTPUT
  L"Failed to write output file",  // IDS_CVERR_WRITE_OUTPUT
  L"Failed to open file for stb_image",  // IDS_CVERR_OPEN_IMAGE
  L"image too large (%s × %s)",  // IDS_CVERR_IMAGE_TOO_LARGE_FMT
  L"stb_image failed to load (%s)",  // IDS_CVERR_DECODE_IMAGE_FMT
  L"stb_image_resize failed",  // IDS_CVERR_RESIZE_IMAGE
  L"ONNX Runtime cannot run: %s is missing. Install the Microsoft Visual C++ 2015-2022 Redistributable (x64) from https://aka.ms/vs/17/release/vc_redist.x64.exe",  // IDS_CVERR_RUNTIME_MISSING_FMT
  L"ONNX Runtime cannot be loaded: onnxruntime.dll is missing or damaged beside the program",  // IDS_CVERR_RUNTIME_UNLOADABLE
  L"The loaded ONNX Runtime does not provide API version 20 (%s)",  // IDS_CVERR_RUNTIME_VERSION_FMT
  L"%s",  // IDS_CVERR_RUNTIME_FAILED_FMT
  L"CUDAExecutionProvider not found in the loaded DLL. Supported: %s",  // IDS_CVERR_CUDA_MISSING_FMT
  L"Load model from %s failed: it is a folder",  // IDS_CVERR_MODEL_IS_FOLDER_FMT
  L"Load model from %s failed: not a regular file (a device, FIFO or socket)",  // IDS_CVERR_MODEL_NOT_FILE_FMT
  L"Prepared image tensor has %s values instead of %s",  // IDS_CVERR_IMAGE_TENSOR_SIZE_FMT
  L"Unexpected model input: %s",  // IDS_CVERR_UNEXPECTED_INPUT_FMT
  L"Model output %s is not a 32-bit float tensor",  // IDS_CVERR_OUTPUT_NOT_FLOAT_FMT
  L"Model output 0 has no dimensions",  // IDS_CVERR_OUTPUT_NO_DIMENSIONS
  L"Unexpected Gaussian count in model output: %s",  // IDS_CVERR_OUTPUT_GAUSSIAN_COUNT_FMT
  L"Model output %s holds %s values, fewer than %s x %s",  // IDS_CVERR_OUTPUT_TOO_SHORT_FMT
  L"Unexpected single-output column count: %s",  // IDS_CVERR_OUTPUT_COLUMNS_FMT
  L"Unexpected number of model outputs: %s",  // IDS_CVERR_OUTPUT_COUNT_FMT
  L"The model produced no usable Gaussians",  // IDS_CVERR_NO_USABLE_GAUSSIANS
  L"Gaussian set holds fewer rows than its count",  // IDS_CVERR_FEWER_ROWS
};

constexpr StringTable kJapanese = {
  L"— ONNXモデル —",  // IDS_HEADER_MODEL
  L"— 入力画像または3DGSファイル —",  // IDS_HEADER_INPUT
  L"— ビューアー操作 —",  // IDS_HEADER_VIEWER
  L"ファイルをドロップしても開く事ができます",  // IDS_DROP_HINT
  L"ファイルを選択…",  // IDS_SELECT_FILE
  L"実行プロパイダー:",  // IDS_EP_LABEL
  L"CPU",  // IDS_EP_CPU
  L"CUDA (nVidia)",  // IDS_EP_CUDA
  L"▶  3DGSを生成",  // IDS_GENERATE
  L"SHARP",  // IDS_MODE_SHARP
  L"汎用",  // IDS_MODE_GENERAL
  L"表示先:",  // IDS_DISPLAY_LABEL
  L"メインウィンドウ",  // IDS_DISPLAY_MAIN
  L"外部モニタ",  // IDS_DISPLAY_EXTERNAL
  L"外部モニタに表示中です。\nここでドラッグ・スクロールするとモデルを操作できます。",  // IDS_REMOTE_HINT
  L"ステレオモード:",  // IDS_STEREO_LABEL
  L"フォーカス: %d",  // IDS_FOCUS_FMT
  L"深度: %d",  // IDS_DEPTH_FMT
  L"⇆ 左右入替",  // IDS_SWAP
  L"↺ リセット",  // IDS_RESET
  L"画像を保存",  // IDS_SAVE_IMAGE
  L"左右並列 (SBS)",  // IDS_STEREO_SBS
  L"LR/RL",  // IDS_STEREO_LRRL
  L"Dubois",  // IDS_STEREO_DUBOIS
  L"カラーアナグリフ",  // IDS_STEREO_COLOR_ANAGLYPH
  L"グレーアナグリフ",  // IDS_STEREO_GRAY_ANAGLYPH
  L"インターレース",  // IDS_STEREO_INTERLACED
  L"ハーフSBS",  // IDS_STEREO_HALF_SBS
  L"Looking Glass",  // IDS_STEREO_LKG
  L"ダウンロードを開始…",  // IDS_DL_STARTING
  L"ダウンロード完了！",  // IDS_DL_COMPLETE
  L"失敗: ",  // IDS_FAILED_PREFIX
  L"推論を開始…",  // IDS_INFER_STARTING
  L"変換完了！ (%d 秒)",  // IDS_CONVERT_DONE_FMT
  L"エラー: ",  // IDS_ERROR_PREFIX
  L"ONNXモデルを選択またはダウンロードしてください。",  // IDS_NEED_MODEL
  L"WebView2の初期化に失敗しました。WebView2ランタイムをインストールしてください。",  // IDS_WEBVIEW2_FAILED
  L"モデルファイルは約1.3GBです。\nダウンロードを開始しますか？",  // IDS_DL_CONFIRM
  L"モデルのダウンロード",  // IDS_DL_CAPTION
  L"CUDA対応の onnxruntime.dll が見つかりませんでした。\n処理はCPUにフォールバックして続行します。\n\n高速化するには公式サイトからGPU(CUDA)用ライブラリを取得してください。",  // IDS_CUDA_FALLBACK
  L"実行プロパイダーの変更",  // IDS_CUDA_FALLBACK_CAPTION
  kAboutJapanese,  // IDS_ABOUT_TEXT
  L"Quorvel について",  // IDS_ABOUT_CAPTION
  L"Looking Glass Bridgeからキャリブレーションデータを取得できませんでした。\nキャリブレーションJSONファイルを選択しますか?(「いいえ」でデフォルトのキャリブレーションを使用します)",  // IDS_LKG_CALIB_PROMPT
  L"Looking Glassキャリブレーション",  // IDS_LKG_CALIB_CAPTION
  L"保存されていたLooking Glassのキャリブレーション値を消去しました。",  // IDS_LKG_CALIB_CLEARED
  L"リソースの展開に失敗しました。\n一時フォルダへの書き込み権限を確認してください。",  // IDS_EXTRACT_FAILED
  L"COMの初期化に失敗しました。",  // IDS_COM_FAILED
  L"ウィンドウクラスの登録に失敗しました。",  // IDS_CLASS_FAILED
  L"メインウィンドウの作成に失敗しました。",  // IDS_WINDOW_FAILED
  L"WebView2Loader.dllを読み込めませんでした。\nEXEファイルが正しく配置されているか確認してください。",  // IDS_LOADER_FAILED
  L" (%d 秒)",  // IDS_ELAPSED_FMT
  L"(未選択)",  // IDS_NOT_SELECTED
  L"⇩  HuggingFaceからダウンロード",  // IDS_DOWNLOAD_BUTTON
  L"一括変換",  // IDS_BATCH_TITLE
  L"入力フォルダ:",  // IDS_BATCH_INPUT
  L"出力フォルダ:",  // IDS_BATCH_OUTPUT
  L"変換スタート",  // IDS_BATCH_START
  L"中止",  // IDS_BATCH_CANCEL
  L"参照…",  // IDS_BROWSE
  L"待機中",  // IDS_BATCH_READY
  L"処理中 %d / %d: %s",  // IDS_BATCH_PROCESSING_FMT
  L"一括変換が完了しました！",  // IDS_BATCH_DONE
  L"一括変換を中止しました。",  // IDS_BATCH_CANCELLED
  L"キャンセル中：処理中のファイルを中止し、保存しません。",  // IDS_BATCH_CANCEL_PENDING
  L"ダイアログを閉じる",  // IDS_BATCH_CLOSE
  L"競合の解決",  // IDS_CONFLICT_TITLE
  L"出力フォルダ内に同名のファイルが既に存在します。\nどのように処理しますか？",  // IDS_CONFLICT_TEXT
  L"全て上書き",  // IDS_CONFLICT_OVERWRITE
  L"全て名前を変えて保存",  // IDS_CONFLICT_RENAME
  L"一括処理を中止",  // IDS_CONFLICT_CANCEL
  L"経過時間: %d 秒",  // IDS_BATCH_ELAPSED_FMT
  L"一括変換",  // IDS_BATCH_BUTTON
  L"ファイル(&F)",  // IDS_MENU_FILE
  L"ファイルを選択(&F)...",  // IDS_MENU_SELECT_FILE
  L"一括変換(&B)...",  // IDS_MENU_BATCH
  L"画像を保存(&I)\tS",  // IDS_MENU_SAVE_IMAGE
  L"終了(&X)\tQ",  // IDS_MENU_EXIT
  L"表示(&V)",  // IDS_MENU_VIEW
  L"サイドパネル(&P)\tC",  // IDS_MENU_SIDE_PANEL
  L"全画面(&F)\tEnter",  // IDS_MENU_FULL_SCREEN
  L"コントロール(&C)",  // IDS_MENU_CONTROLS
  L"Looking Glass",  // IDS_MENU_LKG
  L"SHARPモード(&S)",  // IDS_MENU_SHARP_MODE
  L"汎用モード(&G)",  // IDS_MENU_GENERAL_MODE
  L"ステレオモード(&T)",  // IDS_MENU_STEREO
  L"左右並列 (SBS)",  // IDS_MENU_STEREO_SBS
  L"LR/RL",  // IDS_MENU_STEREO_LRRL
  L"Dubois",  // IDS_MENU_STEREO_DUBOIS
  L"カラーアナグリフ",  // IDS_MENU_STEREO_COLOR_ANAGLYPH
  L"グレーアナグリフ",  // IDS_MENU_STEREO_GRAY_ANAGLYPH
  L"インターレース",  // IDS_MENU_STEREO_INTERLACED
  L"ハーフSBS",  // IDS_MENU_STEREO_HALF_SBS
  L"Looking Glass",  // IDS_MENU_STEREO_LKG
  L"左右入替(&W)\tX",  // IDS_MENU_SWAP
  L"リセット(&R)",  // IDS_MENU_RESET
  L"Looking Glassキャリブレーションをクリア(&C)",  // IDS_MENU_LKG_CLEAR_CALIBRATION
  L"Looking Glass用のQuilt設定(&Q)...",  // IDS_MENU_LKG_QUILT_SETTINGS
  L"Quilt設定",  // IDS_QUILT_TITLE
  L"Quilt X (3～10):",  // IDS_QUILT_X
  L"Quilt Y (3～10):",  // IDS_QUILT_Y
  L"デフォルトに戻す",  // IDS_QUILT_DEFAULT
  L"XとYどちらも3~10の範囲で入力してください。",  // IDS_QUILT_RANGE_ERROR
  L"Looking Glass用Quilt画像を保存(&Q)...",  // IDS_MENU_LKG_SAVE_QUILT
  L"Quilt画像を保存",  // IDS_QUILT_SAVE_TITLE
  L"Quilt画像の保存に失敗しました。",  // IDS_QUILT_SAVE_FAILED
  L"Quilt画像を保存しました。",  // IDS_QUILT_SAVED
  L"ヘルプ(&H)",  // IDS_MENU_HELP
  L"ヘルプ(&H)",  // IDS_MENU_HELP_ITEM
  L"バージョン情報(&A)...",  // IDS_MENU_ABOUT
  L"%s を読み込めませんでした。",  // IDS_VIEWER_UNREADABLE_FMT
  L"%s はビューアーで表示できる形式ではありません。",  // IDS_VIEWER_UNKNOWN_FORMAT_FMT
  L"%s にはスプラットが含まれていません。",  // IDS_VIEWER_NO_SPLATS_FMT
  L"生成処理が実行中です。終了してから開始してください。",  // IDS_BATCH_GENERATION_RUNNING
  L"（%d 件失敗）",  // IDS_BATCH_FAILED_SUFFIX_FMT
  L"画像 & 3DGS",  // IDS_OPEN_FILTER_SUPPORTED
  L"画像",  // IDS_OPEN_FILTER_IMAGES
  L"3DGSファイル",  // IDS_OPEN_FILTER_SPLATS
  L"すべてのファイル",  // IDS_OPEN_FILTER_ALL
  L"アプリケーションデータのフォルダーが見つかりません",  // IDS_MODELS_FOLDER_MISSING
  L"キャンセル",  // IDS_DL_CANCEL
  L"ダウンロード中… %s",  // IDS_DL_PROGRESS_FMT
  L"%s、残り %s",  // IDS_DL_RATE_LEFT_FMT
  L"接続が切れました。%d 秒後に再試行します（%d/%d）…",  // IDS_DL_RETRY_FMT
  L"ダウンロードを中止しました。もう一度ダウンロードすると続きから再開します。",  // IDS_DL_CANCELLED
  L"サーバーからの送信が止まりました",  // IDS_DL_STALLED
  L"■  キャンセル",  // IDS_CANCEL_GENERATION
  L"キャンセルしています…",  // IDS_GENERATION_CANCELLING
  L"生成をキャンセルしました。",  // IDS_GENERATION_CANCELLED
  L"モデルを準備しています…",  // IDS_MODEL_PREPARING
  L"モデルの準備ができました。",  // IDS_MODEL_READY
  L"ファイルが見つかりません: %s",  // IDS_START_FILE_MISSING_FMT
  L"ビューアーが停止したため、再起動しました。",  // IDS_VIEWER_RESTARTED
  L"WebView2の初期化に失敗しました。WebView2ランタイムをインストールしてください: https://developer.microsoft.com/microsoft-edge/webview2/",  // IDS_WEBVIEW2_RUNTIME_MISSING
  L"ビューアーを起動できませんでした（%s）。",  // IDS_VIEWER_START_FAILED_FMT
  L"先にモデルを選択してください。",  // IDS_CHOOSE_MODEL
  L"変換する画像を選択してください。",  // IDS_CHOOSE_IMAGE
  L"フォルダーで表示",  // IDS_SHOW_IN_FOLDER
  L"ヘルプファイル %s を開けませんでした。",  // IDS_HELP_OPEN_FAILED_FMT
  L"Quorvel ヘルプ",  // IDS_HELP_TITLE
  L"変換・ダウンロード・一括変換のいずれかが実行中です。\n終了しますか？",  // IDS_QUIT_WHILE_BUSY
  L"ONNXモデルを選択",  // IDS_TITLE_SELECT_MODEL
  L"画像または3DGSファイルを開く",  // IDS_TITLE_OPEN_FILE
  L"3DGSファイルの保存",  // IDS_TITLE_SAVE_PLY
  L"キャリブレーションJSONを選択",  // IDS_TITLE_CALIBRATION
  L"入力フォルダを選択",  // IDS_TITLE_INPUT_FOLDER
  L"出力フォルダを選択",  // IDS_TITLE_OUTPUT_FOLDER
  L"選択…",  // IDS_MODEL_SELECT
  L"入力フォルダを選択してください。",  // IDS_BATCH_NEED_INPUT
  L"出力フォルダを選択してください。",  // IDS_BATCH_NEED_OUTPUT
  L"フォルダが見つかりません: %s",  // IDS_BATCH_NOT_A_FOLDER_FMT
  L"%d 件変換、%d 件失敗",  // IDS_BATCH_COUNTS_FMT
  L"出力フォルダを開く",  // IDS_BATCH_OPEN_OUTPUT
  L"出力フォルダ内に同名のファイルが %d 個あります: %s\nどのように処理しますか？",  // IDS_CONFLICT_COUNT_FMT
  L"、…（他 %d 個）",  // IDS_CONFLICT_MORE_FMT
  L" — 残り約 %d 秒",  // IDS_REMAINING_FMT
  L"%d / %d ファイル完了 — 残り約 %d 秒",  // IDS_BATCH_REMAINING_FMT
  L"画像を保存できませんでした: %s",  // IDS_IMAGE_SAVE_FAILED_FMT
  L"、",  // IDS_CONFLICT_NAME_SEPARATOR
  L"ビューアーのブラウザーが停止しました。次にファイルを表示するときに再び起動します。",  // IDS_VIEWER_BROWSER_GONE
  L"ダウンロードURLを解析できませんでした。",  // IDS_DLERR_BAD_URL
  L"%s にはダウンロードできません: フォルダーです。",  // IDS_DLERR_DEST_FOLDER_FMT
  L"%s にはダウンロードできません: 通常のファイルではありません。",  // IDS_DLERR_DEST_NOT_FILE_FMT
  L"フォルダーを作成できません: %s",  // IDS_DLERR_CREATE_FOLDER_FMT
  L"出力ファイルを作成できません: %s",  // IDS_DLERR_CREATE_FILE_FMT
  L"出力ファイルに書き込めませんでした: %s",  // IDS_DLERR_WRITE_FILE_FMT
  L"ダウンロードしたファイルを移動できませんでした: %s",  // IDS_DLERR_MOVE_FILE_FMT
  L"ダウンロードを拒否しました: サーバーが示すサイズ %s MB は上限の %s MB を超えています。",  // IDS_DLERR_ANNOUNCED_TOO_LARGE_FMT
  L"ダウンロードに必要な空き容量がありません: %s MB 必要ですが、空きは %s MB です（%s）。",  // IDS_DLERR_DISK_FULL_FMT
  L"サーバーから空のファイルが送られました。",  // IDS_DLERR_EMPTY
  L"ダウンロードしたファイルはONNXモデルではありません。",  // IDS_DLERR_NOT_A_MODEL
  L"ダウンロードしたファイルがモデルのSHA-256チェックサムと一致しません。",  // IDS_DLERR_CHECKSUM
  L"HTTPエラー: %s",  // IDS_DLERR_HTTP_STATUS_FMT
  L"HTTPリクエストに失敗しました: リダイレクトが多すぎます。",  // IDS_DLERR_TOO_MANY_REDIRECTS
  L"WinHttpOpen に失敗しました。",  // IDS_DLERR_SESSION_FAILED
  L"WinHttpConnect に失敗しました。",  // IDS_DLERR_CONNECT_FAILED
  L"WinHttpOpenRequest に失敗しました。",  // IDS_DLERR_REQUEST_FAILED
  L"HTTPリクエストに失敗しました。",  // IDS_DLERR_HTTP_FAILED
  L"ダウンロードに失敗しました: サーバーの応答が途中までのファイルの続きになっていません。",  // IDS_DLERR_NOT_CONTINUING
  L"ダウンロードが完了していません: %s / %s バイトを受信しました。",  // IDS_DLERR_INCOMPLETE_FMT
  L"ダウンロードが完了していません: ファイルが %s バイトで終わり、モデルが揃っていません。",  // IDS_DLERR_ENDED_EARLY_FMT
  L"ダウンロードが %s バイトで中断されました。",  // IDS_DLERR_INTERRUPTED_FMT
  L"ダウンロードを中止しました: サーバーが示した %s バイトより多く送られました。",  // IDS_DLERR_SENT_MORE_FMT
  L"ダウンロードを中止しました: %s MB を超えています。",  // IDS_DLERR_LARGER_THAN_LIMIT_FMT
  L"ダウンロードに失敗しました。",  // IDS_DLERR_INTERNAL
  L"ダウンロードに失敗しました: %s",  // IDS_DLERR_INTERNAL_FMT
  L"画像を前処理中…",  // IDS_STAGE_PREPROCESSING
  L"ONNX推論を実行中 (CPU)…",  // IDS_STAGE_INFERENCE_CPU
  L"ONNX推論を実行中 (CUDA)…",  // IDS_STAGE_INFERENCE_CUDA
  L"ガウシアンを逆投影中…",  // IDS_STAGE_UNPROJECTING
  L"PLYを保存中…",  // IDS_STAGE_WRITING
  L"メモリが足りません",  // IDS_CVERR_OUT_OF_MEMORY
  L"推論中に不明なエラーが発生しました。",  // IDS_CVERR_UNKNOWN
  L"内部エラー: %s",  // IDS_CVERR_INTERNAL_FMT
  L"出力ファイルを開けません",  // IDS_CVERR_OPEN_OUTPUT
  L"出力ファイルに書き込めませんでした",  // IDS_CVERR_WRITE_OUTPUT
  L"画像ファイルを開けません",  // IDS_CVERR_OPEN_IMAGE
  L"画像が大きすぎます (%s × %s)",  // IDS_CVERR_IMAGE_TOO_LARGE_FMT
  L"画像を読み込めませんでした (%s)",  // IDS_CVERR_DECODE_IMAGE_FMT
  L"画像のリサイズに失敗しました",  // IDS_CVERR_RESIZE_IMAGE
  L"ONNX Runtime を実行できません: %s がありません。Microsoft Visual C++ 2015-2022 再頒布可能パッケージ (x64) を https://aka.ms/vs/17/release/vc_redist.x64.exe からインストールしてください",  // IDS_CVERR_RUNTIME_MISSING_FMT
  L"ONNX Runtime を読み込めません: プログラムと同じ場所の onnxruntime.dll が見つからないか壊れています",  // IDS_CVERR_RUNTIME_UNLOADABLE
  L"読み込まれた ONNX Runtime は API バージョン 20 に対応していません (%s)",  // IDS_CVERR_RUNTIME_VERSION_FMT
  L"ONNX Runtime のエラー: %s",  // IDS_CVERR_RUNTIME_FAILED_FMT
  L"読み込まれた DLL に CUDAExecutionProvider がありません。対応: %s",  // IDS_CVERR_CUDA_MISSING_FMT
  L"%s からモデルを読み込めません: フォルダーです",  // IDS_CVERR_MODEL_IS_FOLDER_FMT
  L"%s からモデルを読み込めません: 通常のファイルではありません (デバイス、FIFO またはソケット)",  // IDS_CVERR_MODEL_NOT_FILE_FMT
  L"前処理した画像テンソルの値が %s 個です (%s 個のはずです)",  // IDS_CVERR_IMAGE_TENSOR_SIZE_FMT
  L"想定外のモデル入力: %s",  // IDS_CVERR_UNEXPECTED_INPUT_FMT
  L"モデル出力 %s は32ビット浮動小数点のテンソルではありません",  // IDS_CVERR_OUTPUT_NOT_FLOAT_FMT
  L"モデル出力 0 に次元がありません",  // IDS_CVERR_OUTPUT_NO_DIMENSIONS
  L"モデル出力のガウシアン数が想定外です: %s",  // IDS_CVERR_OUTPUT_GAUSSIAN_COUNT_FMT
  L"モデル出力 %s の値は %s 個で、%s x %s 個に足りません",  // IDS_CVERR_OUTPUT_TOO_SHORT_FMT
  L"単一出力の列数が想定外です: %s",  // IDS_CVERR_OUTPUT_COLUMNS_FMT
  L"モデル出力の数が想定外です: %s",  // IDS_CVERR_OUTPUT_COUNT_FMT
  L"モデルが使えるガウシアンを出力しませんでした",  // IDS_CVERR_NO_USABLE_GAUSSIANS
  L"ガウシアンの行数が件数より少なくなっています",  // IDS_CVERR_FEWER_ROWS
};

// Empty until start-up selects a language; readers then use the English table.
std::atomic<const StringTable*> g_current{nullptr};

}  // namespace

const StringTable& EnglishStringTable() { return kEnglish; }
const StringTable& JapaneseStringTable() { return kJapanese; }

void SelectLanguage(std::uint16_t uiLanguageId) {
  g_current.store(IsJapaneseLanguage(uiLanguageId) ? &kJapanese : &kEnglish);
}

void SelectUserLanguage() { SelectLanguage(UserDefaultUiLanguage()); }

const StringTable& CurrentStringTable() {
  const StringTable* table = g_current.load();
  return table != nullptr ? *table : kEnglish;
}

bool CurrentLanguageIsJapanese() { return g_current.load() == &kJapanese; }

const wchar_t* GetString(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= kStringCount) return L"";
  return CurrentStringTable()[static_cast<std::size_t>(id)];
}

}  // namespace quorvel
