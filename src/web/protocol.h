#pragma once
// The page protocol, native side: page URLs under the app origin, the URL of an opened file,
// the script texts that call the pages' global functions, and the readers of the messages that
// the pages post.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvel::web {

// Returns `text` ready to stand between apostrophes in a script: apostrophe -> \', backslash ->
// \\, line feed -> \n, carriage return -> \r; everything else (double quotes too) unchanged.
std::wstring EscapeScriptString(const std::wstring& text);

// A double in the default general notation with six significant digits and "." as decimal
// point (30 -> "30", -12.5 -> "-12.5", 1000000 -> "1e+06").
std::wstring FormatNumber(double value);

// Percent-encodes UTF-8 bytes, keeping only the unreserved characters A-Z a-z 0-9 - . _ ~.
std::string PercentEncode(const std::string& utf8);
// Decodes %XX sequences; nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(const std::string& text);

// Message readers (the posted object as JSON text).
// True when the text holds "type":" followed by `type` and a closing double quote.
bool MessageHasType(const std::wstring& json, const std::wstring& type);
// The number after the first "name": (leading white space allowed, exponent allowed).
std::optional<double> NumberField(const std::wstring& json, const std::wstring& name);
// Everything after the first "dataUrl":" up to the next double quote (no escapes decoded).
std::optional<std::wstring> DataUrlField(const std::wstring& json);
// The same for any field: the text after the first "name":" up to the next double quote.
std::optional<std::wstring> StringField(const std::wstring& json, const std::wstring& name);

// Why a page could not show a file: the "loadFailed" message, {"type":"loadFailed","reason":
// "unreadable" | "unknownFormat" | "noSplats","url": the file's URL as the page received it}.
enum class LoadFailure { Unreadable, UnknownFormat, NoSplats };
struct LoadFailureMessage {
  LoadFailure failure;
  std::optional<std::wstring> url;
};
// nullopt for any other message. A reason this program does not know counts as unreadable.
std::optional<LoadFailureMessage> ReadLoadFailure(const std::wstring& json);

// The Looking Glass page's request for one exchange with the Looking Glass Bridge (the
// "bridgeRequest" message: {"type":"bridgeRequest","id": the page's token for the answer,
// "url": the Bridge URL, "body": the JSON body as text}). The program makes the exchange (a PUT
// with a JSON body) and hands the answer back through BridgeReplyScript.
inline constexpr char kBridgeBaseUrl[] = "http://localhost:33334/";
struct BridgeRequest {
  std::wstring id;
  // The request's path on the Bridge ("/enter_orchestration"); empty when the URL is not a
  // plain request name under kBridgeBaseUrl: such a request is answered as not sent.
  std::string path;
  std::string body;  // UTF-8, as the page wrote it
};
// nullopt for any other message, or one without an id.
std::optional<BridgeRequest> ReadBridgeRequest(const std::wstring& json);
// What came back: answered false when no answer arrived (nobody listening, timed out, broken
// off); otherwise the status and the body text.
struct BridgeReply {
  bool answered = false;
  int status = 0;
  std::string body;
};
std::wstring BridgeReplyScript(const std::wstring& id, const BridgeReply& reply);

// Script texts (each guarded so that a page without the function does nothing, except the
// calibration removal).
std::wstring FileScript(const std::wstring& url);
std::wstring StereoModeScript(int mode);
std::wstring FocusDepthScript(double focus, double depth);
std::wstring SwapScript(bool swapped);
std::wstring RotateDragScript(double x, double y, bool begin);
std::wstring PanDragScript(double x, double y, bool begin);
std::wstring WheelZoomScript(double deltaY);
std::wstring PanEndScript();
std::wstring ToggleInvViewScript();
// Both pages: the camera back to the start framing of the mode.
std::wstring ResetViewScript();
std::wstring ClearCalibrationScript();
// `text` empty: the page receives null.
std::wstring CalibrationFileScript(const std::wstring& text);
std::wstring QuiltImageScript();
// The viewer pages answer "sceneShown" once the file they load is drawn (at once when none is).
std::wstring SceneShownScript();

// The app origin's content: the extracted asset folder, and the files the user opened, each
// under "open/<n>/<encoded file name>". Nothing else on the disk is reachable.
class AppFiles {
 public:
  AppFiles(std::string origin, std::filesystem::path assetDir);
  const std::string& Origin() const { return origin_; }

  // Makes `file` reachable and returns its absolute URL under the origin. Every call takes a
  // new number, so a file written again under the same name is fetched afresh.
  std::string Serve(const std::filesystem::path& file);
  // The URL of the latest Serve (also the one inside the latest viewer or Looking Glass URL).
  const std::string& LastServedUrl() const { return lastServed_; }
  // The file for a request path (no leading "/", still percent-encoded); nullopt: not found.
  std::optional<std::filesystem::path> Resolve(const std::string& requestPath) const;

  std::string StartPageUrl() const;
  // `file` empty: no "openFile".
  std::string ViewerUrl(const std::filesystem::path& file, bool sharpMode);
  // Tile counts outside 3 to 10 are left out.
  std::string LkgUrl(const std::filesystem::path& file, bool sharpMode, int tilesX, int tilesY,
                     bool invertedView);

 private:
  std::string FileQuery(const std::filesystem::path& file);

  std::string origin_;
  std::filesystem::path assetDir_;
  std::map<std::uint32_t, std::filesystem::path> opened_;
  std::string lastServed_;
  std::uint32_t next_ = 1;
};

}  // namespace quorvel::web
