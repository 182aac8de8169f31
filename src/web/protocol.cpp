// The page protocol: URLs, script texts and message readers.
#include "web/protocol.h"

#include <cstdlib>
#include <cwchar>
#include <locale>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace quorvel::web {

// Makes text fit between single quotes in a script; the caller adds the quotes. Backslashes are
// doubled, so C:\a becomes C:\\a, and a raw line break, which would end the literal with a syntax
// error, becomes \n or \r. Double quotes pass unchanged, so the result does not fit a
// double-quoted literal.
std::wstring EscapeScriptString(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'\'': out += L"\\'"; break;
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Six significant digits, the stream's default: 0.12345678 becomes 0.123457, and 1234567 becomes
// 1.23457e+06, which a script still reads as a number.
std::wstring FormatNumber(double value) {
  std::wostringstream stream;
  // A new stream takes the global locale. A decimal comma would turn 1.5 into 1,5, which a script
  // call reads as two arguments.
  stream.imbue(std::locale::classic());
  stream << value;
  return stream.str();
}

// Works on bytes, so a character outside ASCII becomes several groups: é is C3 A9 in UTF-8 and
// gives %C3%A9. A slash is encoded too, which keeps a file name within one path segment.
std::string PercentEncode(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : utf8) {
    // char may be signed; without this cast a byte such as 0xC3 would be negative and index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The reverse of PercentEncode, accepting hex digits in either case. A plus sign stays a plus
// sign, and a broken group fails the whole text instead of being copied through.
std::optional<std::string> PercentDecode(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%41" passes with i = 0 and size 3, while "%4" fails because 2 >= 2.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// A plain text search that relies on the compact form JSON.stringify writes; a space after the
// colon would keep it from matching.
bool MessageHasType(const std::wstring& json, const std::wstring& type) {
  return json.find(L"\"type\":\"" + type + L"\"") != std::wstring::npos;
}

std::optional<double> NumberField(const std::wstring& json, const std::wstring& name) {
  const std::wstring key = L"\"" + name + L"\":";
  const std::size_t at = json.find(key);
  if (at == std::wstring::npos) return std::nullopt;
  const wchar_t* start = json.c_str() + at + key.size();
  // wcstod follows the C locale's decimal point, which this program never changes.
  wchar_t* end = nullptr;
  const double value = std::wcstod(start, &end);
  // Nothing was read, as with null or a quoted value. This keeps a missing number apart from a
  // real 0.
  if (end == start) return std::nullopt;
  return value;
}

std::optional<std::wstring> DataUrlField(const std::wstring& json) {
  return StringField(json, L"dataUrl");
}

// Returns the characters up to the next quote as they stand in the message, with no escapes
// undone. That suits values such as base64 data URLs and percent-encoded URLs, which hold neither
// quotes nor backslashes.
std::optional<std::wstring> StringField(const std::wstring& json, const std::wstring& name) {
  const std::wstring key = L"\"" + name + L"\":\"";
  const std::size_t at = json.find(key);
  if (at == std::wstring::npos) return std::nullopt;
  const std::size_t begin = at + key.size();
  if (begin >= json.size()) return std::nullopt;
  const std::size_t close = json.find(L'"', begin);
  if (close == std::wstring::npos) return std::nullopt;
  return json.substr(begin, close - begin);
}

// nullopt means only that the message is of another type. A missing or unknown reason still counts
// as a load failure and is reported as Unreadable; the URL stays nullopt when the page sent none.
std::optional<LoadFailureMessage> ReadLoadFailure(const std::wstring& json) {
  if (!MessageHasType(json, L"loadFailed")) return std::nullopt;
  static const struct {
    const wchar_t* reason;
    LoadFailure failure;
  } kReasons[] = {
      {L"unreadable", LoadFailure::Unreadable},
      {L"unknownFormat", LoadFailure::UnknownFormat},
      {L"noSplats", LoadFailure::NoSplats},
  };
  LoadFailureMessage message{LoadFailure::Unreadable, StringField(json, L"url")};
  if (const auto reason = StringField(json, L"reason")) {
    for (const auto& r : kReasons) {
      if (*reason == r.reason) message.failure = r.failure;
    }
  }
  return message;
}

// Has three outcomes: nullopt when there is no id to answer to, a request without a path when the
// URL is not accepted, and a complete request. The middle one lets the caller still answer the
// page under its id.
std::optional<BridgeRequest> ReadBridgeRequest(const std::wstring& json) {
  if (!MessageHasType(json, L"bridgeRequest")) return std::nullopt;
  // The last argument turns exceptions off: malformed JSON gives a discarded value, which the
  // is_object check then rejects.
  const nlohmann::json message = nlohmann::json::parse(Utf8FromWide(json), nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  BridgeRequest request;
  request.id = WideFromUtf8(id->get<std::string>());
  if (const auto body = message.find("body"); body != message.end() && body->is_string()) {
    request.body = body->get<std::string>();
  }
  // Only the Bridge, and only a request name: the page cannot send the program elsewhere.
  const auto url = message.find("url");
  if (url == message.end() || !url->is_string()) return request;
  const std::string& text = url->get_ref<const std::string&>();
  const std::string base = kBridgeBaseUrl;
  // The base URL alone is not enough; at least one character of a name must follow it.
  if (text.size() <= base.size() || text.compare(0, base.size(), base) != 0) return request;
  const std::string name = text.substr(base.size());
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_';
    if (!plain) return request;
  }
  request.path = "/" + name;
  return request;
}

namespace {

// Calls a page function only if the page defines it, so a script that arrives before the page has
// loaded does nothing instead of raising an error. The arguments are inserted as they are, so
// callers must escape or format them first.
std::wstring Guarded(const wchar_t* function, const std::wstring& arguments) {
  return std::wstring(L"if(typeof ") + function + L"==='function'){" + function + L"(" +
         arguments + L")}";
}

// The third argument is 0 for the first point of a drag and 1 for the points that follow.
std::wstring Drag(const wchar_t* function, double x, double y, bool begin) {
  return Guarded(function, FormatNumber(x) + L"," + FormatNumber(y) + L"," + (begin ? L"0" : L"1"));
}

}  // namespace

std::wstring FileScript(const std::wstring& url) {
  std::wstring slashed = url;
  // Done before escaping, which would otherwise double each backslash: C:\a\b.ply is sent as
  // C:/a/b.ply.
  for (wchar_t& c : slashed) {
    if (c == L'\\') c = L'/';
  }
  return Guarded(L"FileFromNative", L"'" + EscapeScriptString(slashed) + L"'");
}

std::wstring StereoModeScript(int mode) { return Guarded(L"ChgstFromNative", std::to_wstring(mode)); }

std::wstring FocusDepthScript(double focus, double depth) {
  return Guarded(L"SetFocusFromNative", FormatNumber(focus) + L"," + FormatNumber(depth));
}

std::wstring SwapScript(bool swapped) {
  return Guarded(L"SwapFromNative", swapped ? L"true" : L"false");
}

std::wstring RotateDragScript(double x, double y, bool begin) {
  return Drag(L"PanmoveFromNative", x, y, begin);
}

std::wstring PanDragScript(double x, double y, bool begin) {
  return Drag(L"Panmove2FromNative", x, y, begin);
}

std::wstring WheelZoomScript(double deltaY) {
  return Guarded(L"WheelZoomFromNative", FormatNumber(deltaY));
}

std::wstring PanEndScript() { return Guarded(L"PanEndFromNative", L""); }

std::wstring ToggleInvViewScript() { return Guarded(L"ToggleInvViewFromNative", L""); }

std::wstring ResetViewScript() { return Guarded(L"ResetViewFromNative", L""); }

std::wstring SceneShownScript() { return Guarded(L"SceneShownFromNative", L""); }

// Needs no guard, since localStorage belongs to the browser and removing an absent key does
// nothing.
std::wstring ClearCalibrationScript() { return L"localStorage.removeItem('Config')"; }

// Empty text is sent as an unquoted null, so the page can tell "no file" from a file's content.
std::wstring CalibrationFileScript(const std::wstring& text) {
  return Guarded(L"ResolveCalibrationFilePick",
                 text.empty() ? std::wstring(L"null") : L"'" + EscapeScriptString(text) + L"'");
}

// An answer with id 7, status 200 and body {} calls BridgeAnswerFromNative('7',200,'{}'). Without
// an answer the call ends in 0,null, and 0 is no HTTP status, so the page can tell the two apart.
std::wstring BridgeReplyScript(const std::wstring& id, const BridgeReply& reply) {
  std::wstring arguments = L"'" + EscapeScriptString(id) + L"',";
  if (reply.answered) {
    arguments += std::to_wstring(reply.status) + L",'" +
                 EscapeScriptString(WideFromUtf8(reply.body)) + L"'";
  } else {
    arguments += L"0,null";
  }
  return Guarded(L"BridgeAnswerFromNative", arguments);
}

std::wstring QuiltImageScript() { return Guarded(L"SaveQuiltImageFromNative", L""); }

// The origin must end with a slash, because "open/" and the page names are appended directly.
AppFiles::AppFiles(std::string origin, std::filesystem::path assetDir)
    : origin_(std::move(origin)), assetDir_(std::move(assetDir)) {}

// Each call takes a new number, even for the same file, so the URL differs every time. With number
// 3, "a b.ply" is served as open/3/a%20b.ply after the origin. Earlier entries stay in opened_, so
// their URLs still resolve.
std::string AppFiles::Serve(const std::filesystem::path& file) {
  const std::uint32_t n = next_++;
  opened_[n] = file;
  const std::string name = Utf8FromWide(WideFromPath(file.filename()));
  lastServed_ = origin_ + "open/" + std::to_string(n) + "/" + PercentEncode(name);
  return lastServed_;
}

// Maps a request path, relative to the origin, to a file on disk. Paths under "open/" find files
// registered by Serve; any other path must name a regular file directly in the asset folder.
std::optional<std::filesystem::path> AppFiles::Resolve(const std::string& requestPath) const {
  std::string path = requestPath;
  // Cut before decoding, so an encoded %3F or %23 remains part of the file name.
  if (const std::size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  if (path.rfind("open/", 0) == 0) {
    const std::size_t slash = path.find('/', 5);
    // At least one and at most nine digits: 999999999 still fits 32 bits, so the sum below cannot
    // overflow.
    if (slash == std::string::npos || slash == 5 || slash - 5 > 9) return std::nullopt;
    std::uint32_t n = 0;
    for (std::size_t i = 5; i < slash; ++i) {
      if (path[i] < '0' || path[i] > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(path[i] - '0');
    }
    const auto it = opened_.find(n);
    if (it == opened_.end()) return std::nullopt;
    const auto name = PercentDecode(path.substr(slash + 1));
    // The number alone does not suffice; the decoded name must match the registered file's. The
    // path returned comes from opened_, not from the request.
    if (!name || *name != Utf8FromWide(WideFromPath(it->second.filename()))) return std::nullopt;
    return it->second;
  }
  const auto name = PercentDecode(path);
  // Checked after decoding, so %2F and %2E%2E are caught as well. The length 3 is needed because
  // the set contains a NUL, at which a plain literal would end.
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  const std::filesystem::path file = assetDir_ / PathFromWide(WideFromUtf8(*name));
  // With the error code, a missing or unreadable path gives false instead of an exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string AppFiles::StartPageUrl() const { return origin_ + "gaus3d.html?nreso=1&mode=0"; }

// Registers the file through Serve, so building a URL also makes the file available. The name is
// encoded twice: a space is %20 in the URL and %2520 in the query, and reading the query undoes
// only one layer.
std::string AppFiles::FileQuery(const std::filesystem::path& file) {
  if (file.empty()) return {};
  // The file's URL as a query value: URLSearchParams gives it back exactly.
  return "&openFile=" + PercentEncode(Serve(file));
}

std::string AppFiles::ViewerUrl(const std::filesystem::path& file, bool sharpMode) {
  return origin_ + "gaus3d.html?nreso=1&mode=" + (sharpMode ? "0" : "1") + "&nst=1" +
         FileQuery(file);
}

// Each tile count is checked by itself and left out when outside 3 to 10: with 8 and 12 the URL
// gets tilesX=8 and no tilesY.
std::string AppFiles::LkgUrl(const std::filesystem::path& file, bool sharpMode, int tilesX,
                             int tilesY, bool invertedView) {
  std::string url = origin_ + "gauslkg.html?nreso=1&mode=" + (sharpMode ? "0" : "1") + "&nst=1";
  if (tilesX >= 3 && tilesX <= 10) url += "&tilesX=" + std::to_string(tilesX);
  if (tilesY >= 3 && tilesY <= 10) url += "&tilesY=" + std::to_string(tilesY);
  if (invertedView) url += "&invViewSwap=1";
  return url + FileQuery(file);
}

}  // namespace quorvel::web
