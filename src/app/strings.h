#pragma once
// The localized user-interface texts: one English and one Japanese table of the same
// kStringCount entries, one of which is chosen from the user's user-interface language at
// start-up.
#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

inline constexpr std::size_t kStringCount = 217;

// Entry i of a table is the text of the id whose value is i. Texts are static and never freed;
// %d and %s are wide printf formats.
using StringTable = std::array<const wchar_t*, kStringCount>;

enum StringId : int {
  IDS_HEADER_MODEL = 0,
  IDS_HEADER_INPUT = 1,
  IDS_HEADER_VIEWER = 2,
  IDS_DROP_HINT = 3,
  IDS_SELECT_FILE = 4,
  IDS_EP_LABEL = 5,
  IDS_EP_CPU = 6,
  IDS_EP_CUDA = 7,
  IDS_GENERATE = 8,
  IDS_MODE_SHARP = 9,
  IDS_MODE_GENERAL = 10,
  IDS_DISPLAY_LABEL = 11,
  IDS_DISPLAY_MAIN = 12,
  IDS_DISPLAY_EXTERNAL = 13,
  IDS_REMOTE_HINT = 14,
  IDS_STEREO_LABEL = 15,
  IDS_FOCUS_FMT = 16,
  IDS_DEPTH_FMT = 17,
  IDS_SWAP = 18,
  IDS_RESET = 19,
  IDS_SAVE_IMAGE = 20,
  IDS_STEREO_SBS = 21,
  IDS_STEREO_LRRL = 22,
  IDS_STEREO_DUBOIS = 23,
  IDS_STEREO_COLOR_ANAGLYPH = 24,
  IDS_STEREO_GRAY_ANAGLYPH = 25,
  IDS_STEREO_INTERLACED = 26,
  IDS_STEREO_HALF_SBS = 27,
  IDS_STEREO_LKG = 28,
  IDS_DL_STARTING = 29,
  IDS_DL_COMPLETE = 30,
  IDS_FAILED_PREFIX = 31,
  IDS_INFER_STARTING = 32,
  IDS_CONVERT_DONE_FMT = 33,
  IDS_ERROR_PREFIX = 34,
  IDS_NEED_MODEL = 35,
  IDS_WEBVIEW2_FAILED = 36,
  IDS_DL_CONFIRM = 37,
  IDS_DL_CAPTION = 38,
  IDS_CUDA_FALLBACK = 39,
  IDS_CUDA_FALLBACK_CAPTION = 40,
  IDS_ABOUT_TEXT = 41,
  IDS_ABOUT_CAPTION = 42,
  IDS_LKG_CALIB_PROMPT = 43,
  IDS_LKG_CALIB_CAPTION = 44,
  IDS_LKG_CALIB_CLEARED = 45,
  IDS_EXTRACT_FAILED = 46,
  IDS_COM_FAILED = 47,
  IDS_CLASS_FAILED = 48,
  IDS_WINDOW_FAILED = 49,
  IDS_LOADER_FAILED = 50,
  IDS_ELAPSED_FMT = 51,
  IDS_NOT_SELECTED = 52,
  IDS_DOWNLOAD_BUTTON = 53,
  IDS_BATCH_TITLE = 54,
  IDS_BATCH_INPUT = 55,
  IDS_BATCH_OUTPUT = 56,
  IDS_BATCH_START = 57,
  IDS_BATCH_CANCEL = 58,
  IDS_BROWSE = 59,
  IDS_BATCH_READY = 60,
  IDS_BATCH_PROCESSING_FMT = 61,
  IDS_BATCH_DONE = 62,
  IDS_BATCH_CANCELLED = 63,
  IDS_BATCH_CANCEL_PENDING = 64,
  IDS_BATCH_CLOSE = 65,
  IDS_CONFLICT_TITLE = 66,
  IDS_CONFLICT_TEXT = 67,
  IDS_CONFLICT_OVERWRITE = 68,
  IDS_CONFLICT_RENAME = 69,
  IDS_CONFLICT_CANCEL = 70,
  IDS_BATCH_ELAPSED_FMT = 71,
  IDS_BATCH_BUTTON = 72,
  IDS_MENU_FILE = 73,
  IDS_MENU_SELECT_FILE = 74,
  IDS_MENU_BATCH = 75,
  IDS_MENU_SAVE_IMAGE = 76,
  IDS_MENU_EXIT = 77,
  IDS_MENU_VIEW = 78,
  IDS_MENU_SIDE_PANEL = 79,
  IDS_MENU_FULL_SCREEN = 80,
  IDS_MENU_CONTROLS = 81,
  IDS_MENU_LKG = 82,
  IDS_MENU_SHARP_MODE = 83,
  IDS_MENU_GENERAL_MODE = 84,
  IDS_MENU_STEREO = 85,
  IDS_MENU_STEREO_SBS = 86,
  IDS_MENU_STEREO_LRRL = 87,
  IDS_MENU_STEREO_DUBOIS = 88,
  IDS_MENU_STEREO_COLOR_ANAGLYPH = 89,
  IDS_MENU_STEREO_GRAY_ANAGLYPH = 90,
  IDS_MENU_STEREO_INTERLACED = 91,
  IDS_MENU_STEREO_HALF_SBS = 92,
  IDS_MENU_STEREO_LKG = 93,
  IDS_MENU_SWAP = 94,
  IDS_MENU_RESET = 95,
  IDS_MENU_LKG_CLEAR_CALIBRATION = 96,
  IDS_MENU_LKG_QUILT_SETTINGS = 97,
  IDS_QUILT_TITLE = 98,
  IDS_QUILT_X = 99,
  IDS_QUILT_Y = 100,
  IDS_QUILT_DEFAULT = 101,
  IDS_QUILT_RANGE_ERROR = 102,
  IDS_MENU_LKG_SAVE_QUILT = 103,
  IDS_QUILT_SAVE_TITLE = 104,
  IDS_QUILT_SAVE_FAILED = 105,
  IDS_QUILT_SAVED = 106,
  IDS_MENU_HELP = 107,
  IDS_MENU_HELP_ITEM = 108,
  IDS_MENU_ABOUT = 109,
  // Status line: the viewer could not show a file (%s: its name).
  IDS_VIEWER_UNREADABLE_FMT = 110,
  IDS_VIEWER_UNKNOWN_FORMAT_FMT = 111,
  IDS_VIEWER_NO_SPLATS_FMT = 112,
  // Batch dialog: Start while a generation of the main window holds the job; the count of
  // failed files after "Batch conversion complete!" (%d: the count).
  IDS_BATCH_GENERATION_RUNNING = 113,
  IDS_BATCH_FAILED_SUFFIX_FMT = 114,
  // The filter names of the Open File dialog.
  IDS_OPEN_FILTER_SUPPORTED = 115,
  IDS_OPEN_FILTER_IMAGES = 116,
  IDS_OPEN_FILTER_SPLATS = 117,
  IDS_OPEN_FILTER_ALL = 118,
  // Download progress line after IDS_FAILED_PREFIX: there is no folder for the models.
  IDS_MODELS_FOLDER_MISSING = 119,
  // The download button while a download runs.
  IDS_DL_CANCEL = 120,
  // Download progress line: "Downloading… %s" (%s: "312 MB / 1254 MB"); under it the speed and
  // the time left ("%s, %s left": "4.2 MB/s", "3:45"); the wait before a retry (%d: seconds,
  // the retry's number, the most retries).
  IDS_DL_PROGRESS_FMT = 121,
  IDS_DL_RATE_LEFT_FMT = 122,
  IDS_DL_RETRY_FMT = 123,
  // Download progress line: cancelled; the server stopped sending (after IDS_FAILED_PREFIX).
  IDS_DL_CANCELLED = 124,
  IDS_DL_STALLED = 125,
  // The Generate button while a generation runs, and the status line when it is stopped.
  IDS_CANCEL_GENERATION = 126,
  IDS_GENERATION_CANCELLING = 127,
  IDS_GENERATION_CANCELLED = 128,
  // Status line while the chosen model's session is made in the background, and when it is.
  IDS_MODEL_PREPARING = 129,
  IDS_MODEL_READY = 130,
  // Status line: the file the program was started with does not exist (%s: its path).
  IDS_START_FILE_MISSING_FMT = 131,
  // Status line: the viewer's renderer ended and the page was loaded again.
  IDS_VIEWER_RESTARTED = 132,
  // Status line: no WebView2 Runtime is installed; where to get it.
  IDS_WEBVIEW2_RUNTIME_MISSING = 133,
  // Status line: the browser could not start; %s is the error code and the system's text for it.
  IDS_VIEWER_START_FAILED_FMT = 134,
  // Status line: why Generate cannot run yet.
  IDS_CHOOSE_MODEL = 135,
  IDS_CHOOSE_IMAGE = 136,
  // The finished generation's file in the file manager.
  IDS_SHOW_IN_FOLDER = 137,
  // Help: the page could not be shown (%s: its path), and the help window's title.
  IDS_HELP_OPEN_FAILED_FMT = 138,
  IDS_HELP_TITLE = 139,
  // Q or Exit while work runs.
  IDS_QUIT_WHILE_BUSY = 140,
  // Titles of the file and folder dialogs.
  IDS_TITLE_SELECT_MODEL = 141,
  IDS_TITLE_OPEN_FILE = 142,
  IDS_TITLE_SAVE_PLY = 143,
  IDS_TITLE_CALIBRATION = 144,
  IDS_TITLE_INPUT_FOLDER = 145,
  IDS_TITLE_OUTPUT_FOLDER = 146,
  // The model's Select button.
  IDS_MODEL_SELECT = 147,
  // Batch dialog: why Start Conversion cannot run; a typed folder that is none (%s: the path).
  IDS_BATCH_NEED_INPUT = 148,
  IDS_BATCH_NEED_OUTPUT = 149,
  IDS_BATCH_NOT_A_FOLDER_FMT = 150,
  // Batch dialog: the closing counts (converted, failed), the button that opens the output folder.
  IDS_BATCH_COUNTS_FMT = 151,
  IDS_BATCH_OPEN_OUTPUT = 152,
  // Conflict question: how many outputs exist (%d) and the first names (%s).
  IDS_CONFLICT_COUNT_FMT = 153,
  IDS_CONFLICT_MORE_FMT = 154,
  // Appended to a generation's stage and seconds, and the batch dialog's second status line,
  // when earlier runs of the model on this machine give an estimate (%d: seconds, files).
  IDS_REMAINING_FMT = 155,
  IDS_BATCH_REMAINING_FMT = 156,
  // Status line when Save Image could not write its file (%s: the path).
  IDS_IMAGE_SAVE_FAILED_FMT = 157,
  // Between the names of the conflict question.
  IDS_CONFLICT_NAME_SEPARATOR = 158,
  // Status line: the browser behind the viewer ended; it starts again when a file is shown.
  IDS_VIEWER_BROWSER_GONE = 159,
  // Why a download failed, after "Failed: " (%s: a path, a byte count, or the library's text;
  // MB counts are whole mebibytes).
  IDS_DLERR_BAD_URL = 160,
  IDS_DLERR_DEST_FOLDER_FMT = 161,
  IDS_DLERR_DEST_NOT_FILE_FMT = 162,
  IDS_DLERR_CREATE_FOLDER_FMT = 163,
  IDS_DLERR_CREATE_FILE_FMT = 164,
  IDS_DLERR_WRITE_FILE_FMT = 165,
  IDS_DLERR_MOVE_FILE_FMT = 166,
  IDS_DLERR_ANNOUNCED_TOO_LARGE_FMT = 167,
  IDS_DLERR_DISK_FULL_FMT = 168,
  IDS_DLERR_EMPTY = 169,
  IDS_DLERR_NOT_A_MODEL = 170,
  IDS_DLERR_CHECKSUM = 171,
  IDS_DLERR_HTTP_STATUS_FMT = 172,
  IDS_DLERR_TOO_MANY_REDIRECTS = 173,
  IDS_DLERR_SESSION_FAILED = 174,
  IDS_DLERR_CONNECT_FAILED = 175,
  IDS_DLERR_REQUEST_FAILED = 176,
  IDS_DLERR_HTTP_FAILED = 177,
  IDS_DLERR_NOT_CONTINUING = 178,
  IDS_DLERR_INCOMPLETE_FMT = 179,
  IDS_DLERR_ENDED_EARLY_FMT = 180,
  IDS_DLERR_INTERRUPTED_FMT = 181,
  IDS_DLERR_SENT_MORE_FMT = 182,
  IDS_DLERR_LARGER_THAN_LIMIT_FMT = 183,
  IDS_DLERR_INTERNAL = 184,
  IDS_DLERR_INTERNAL_FMT = 185,
  // The conversion's stages in the status line (the inference names its provider).
  IDS_STAGE_PREPROCESSING = 186,
  IDS_STAGE_INFERENCE_CPU = 187,
  IDS_STAGE_INFERENCE_CUDA = 188,
  IDS_STAGE_UNPROJECTING = 189,
  IDS_STAGE_WRITING = 190,
  // Why a conversion failed, after "Error: " (%s: a count, a name, a path or the library's
  // text; a cancel reads IDS_GENERATION_CANCELLED).
  IDS_CVERR_OUT_OF_MEMORY = 191,
  IDS_CVERR_UNKNOWN = 192,
  IDS_CVERR_INTERNAL_FMT = 193,
  IDS_CVERR_OPEN_OUTPUT = 194,
  IDS_CVERR_WRITE_OUTPUT = 195,
  IDS_CVERR_OPEN_IMAGE = 196,
  IDS_CVERR_IMAGE_TOO_LARGE_FMT = 197,
  IDS_CVERR_DECODE_IMAGE_FMT = 198,
  IDS_CVERR_RESIZE_IMAGE = 199,
  IDS_CVERR_RUNTIME_MISSING_FMT = 200,
  IDS_CVERR_RUNTIME_UNLOADABLE = 201,
  IDS_CVERR_RUNTIME_VERSION_FMT = 202,
  IDS_CVERR_RUNTIME_FAILED_FMT = 203,
  IDS_CVERR_CUDA_MISSING_FMT = 204,
  IDS_CVERR_MODEL_IS_FOLDER_FMT = 205,
  IDS_CVERR_MODEL_NOT_FILE_FMT = 206,
  IDS_CVERR_IMAGE_TENSOR_SIZE_FMT = 207,
  IDS_CVERR_UNEXPECTED_INPUT_FMT = 208,
  IDS_CVERR_OUTPUT_NOT_FLOAT_FMT = 209,
  IDS_CVERR_OUTPUT_NO_DIMENSIONS = 210,
  IDS_CVERR_OUTPUT_GAUSSIAN_COUNT_FMT = 211,
  IDS_CVERR_OUTPUT_TOO_SHORT_FMT = 212,
  IDS_CVERR_OUTPUT_COLUMNS_FMT = 213,
  IDS_CVERR_OUTPUT_COUNT_FMT = 214,
  IDS_CVERR_NO_USABLE_GAUSSIANS = 215,
  IDS_CVERR_FEWER_ROWS = 216,
};

const StringTable& EnglishStringTable();
const StringTable& JapaneseStringTable();

// Makes the Japanese table current when the primary language of `uiLanguageId` (id & 0x3FF) is
// 0x11, else the English table. Called once at start-up, before anything is shown.
void SelectLanguage(std::uint16_t uiLanguageId);
// SelectLanguage with the user's default user-interface language from the platform.
void SelectUserLanguage();

// The table in use: the English one until a language has been selected.
const StringTable& CurrentStringTable();
bool CurrentLanguageIsJapanese();

// Text of an entry in the current table; an id outside the table gives an empty text.
const wchar_t* GetString(int id);

}  // namespace quorvel
