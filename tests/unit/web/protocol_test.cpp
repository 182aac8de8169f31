// The page protocol: escaping, script texts, message readers, URLs and what the app origin
// serves.
#include "web/protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/text.h"

namespace quorvel::web {
namespace {

namespace fs = std::filesystem;

// Checks the text that passes between the program and its pages in both directions. Scripts for a
// page are compared as whole strings, messages from a page are read into optional values, and
// AppFiles turns file paths into addresses and back. The script and message tests need no shared
// state, while the AppFilesTest cases work on a temporary folder made anew for each of them.
// QueryValue stands in for the page there: it takes the file's address out of a page URL, so a
// path can be followed from disk to URL and back through Resolve.
TEST(ScriptText, EscapesForSingleQuotedLiterals) {
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"it's", L"it\\'s"},
      {L"C:\\a\\b", L"C:\\\\a\\\\b"},
      {L"one\ntwo\r\n", L"one\\ntwo\\r\\n"},
      {L"say \"hi\"\t", L"say \"hi\"\t"},
      {L"\\'", L"\\\\\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeScriptString(c.in), c.out) << c.out;
}

// The whole text is compared because the page runs it as it stands. The typeof guard makes a call
// do nothing in a page that does not define the function, where a bare call would throw.
// ClearCalibrationScript has no guard, as it uses only the browser's localStorage.
TEST(ScriptText, EveryOperationHasItsExactText) {
  const struct {
    // Some results are easy to misread. A file path gets forward slashes before it is quoted. The
    // flag of the two drag scripts arrives as 0 for true and 1 for false. An empty calibration
    // text becomes null, not ''. A reply that was not sent gives status 0 and null, while a sent
    // 404 with no body gives 404 and '', so the page can tell the two apart.
    std::wstring got, want;
  } cases[] = {
      {FileScript(L"D:\\Splats\\it's.ply"),
       L"if(typeof FileFromNative==='function'){FileFromNative('D:/Splats/it\\'s.ply')}"},
      {StereoModeScript(5), L"if(typeof ChgstFromNative==='function'){ChgstFromNative(5)}"},
      {FocusDepthScript(-100, 30),
       L"if(typeof SetFocusFromNative==='function'){SetFocusFromNative(-100,30)}"},
      {FocusDepthScript(-12.5, 1000000.0),
       L"if(typeof SetFocusFromNative==='function'){SetFocusFromNative(-12.5,1e+06)}"},
      {SwapScript(true), L"if(typeof SwapFromNative==='function'){SwapFromNative(true)}"},
      {SwapScript(false), L"if(typeof SwapFromNative==='function'){SwapFromNative(false)}"},
      {RotateDragScript(10, -3, true),
       L"if(typeof PanmoveFromNative==='function'){PanmoveFromNative(10,-3,0)}"},
      {PanDragScript(7, 8, false),
       L"if(typeof Panmove2FromNative==='function'){Panmove2FromNative(7,8,1)}"},
      {WheelZoomScript(-120), L"if(typeof WheelZoomFromNative==='function'){WheelZoomFromNative(-120)}"},
      {PanEndScript(), L"if(typeof PanEndFromNative==='function'){PanEndFromNative()}"},
      {ToggleInvViewScript(),
       L"if(typeof ToggleInvViewFromNative==='function'){ToggleInvViewFromNative()}"},
      {ResetViewScript(), L"if(typeof ResetViewFromNative==='function'){ResetViewFromNative()}"},
      {SceneShownScript(),
       L"if(typeof SceneShownFromNative==='function'){SceneShownFromNative()}"},
      {ClearCalibrationScript(), L"localStorage.removeItem('Config')"},
      {CalibrationFileScript(L""),
       L"if(typeof ResolveCalibrationFilePick==='function'){ResolveCalibrationFilePick(null)}"},
      {CalibrationFileScript(L"{\"a\":'b\\'}\r\n"),
       L"if(typeof ResolveCalibrationFilePick==='function'){ResolveCalibrationFilePick("
       L"'{\"a\":\\'b\\\\\\'}\\r\\n')}"},
      {QuiltImageScript(),
       L"if(typeof SaveQuiltImageFromNative==='function'){SaveQuiltImageFromNative()}"},
      {BridgeReplyScript(L"t-1", {true, 200, "{\"a\":\"it's\\n\"}\r\n"}),
       L"if(typeof BridgeAnswerFromNative==='function'){BridgeAnswerFromNative('t-1',200,"
       L"'{\"a\":\"it\\'s\\\\n\"}\\r\\n')}"},
      {BridgeReplyScript(L"t-2", {true, 404, ""}),
       L"if(typeof BridgeAnswerFromNative==='function'){BridgeAnswerFromNative('t-2',404,'')}"},
      {BridgeReplyScript(L"it's", {}),
       L"if(typeof BridgeAnswerFromNative==='function'){BridgeAnswerFromNative('it\\'s',0,null)}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The name is matched together with its closing quote, which is why calibrationX is not taken for
// calibration.
TEST(Messages, TypeTestMatchesTheQuotedName) {
  EXPECT_TRUE(MessageHasType(L"{\"type\":\"calibration\",\"screenW\":1}", L"calibration"));
  EXPECT_FALSE(MessageHasType(L"{\"type\":\"calibrationX\"}", L"calibration"));
  // The match is on the exact characters, with no space allowed after the colon. Pages therefore
  // have to post compact JSON, which is what JSON.stringify writes by default.
  EXPECT_FALSE(MessageHasType(L"{\"type\": \"calibration\"}", L"calibration"));
  // Substring rule: the text inside another value matches too.
  EXPECT_TRUE(MessageHasType(L"{\"type\":\"x\",\"note\":\"\\\"type\\\":\\\"\"}", L"x"));
}

TEST(Messages, LoadFailureReasonsAndTheFileUrl) {
  const struct {
    const wchar_t* json;
    // Empty means that the message is not a load failure at all. A loadFailed message with an
    // unknown or absent reason still counts and reads as Unreadable.
    std::optional<LoadFailure> failure;
    // Independent of the reason: a report without a URL is still a report, and the caller sees
    // that no file was named.
    std::optional<std::wstring> url;
  } cases[] = {
      {L"{\"type\":\"loadFailed\",\"reason\":\"unreadable\",\"url\":\"app://q/open/3/a.spz\"}",
       LoadFailure::Unreadable, L"app://q/open/3/a.spz"},
      {L"{\"type\":\"loadFailed\",\"reason\":\"unknownFormat\",\"url\":\"x.txt\"}",
       LoadFailure::UnknownFormat, L"x.txt"},
      {L"{\"type\":\"loadFailed\",\"reason\":\"noSplats\"}", LoadFailure::NoSplats, std::nullopt},
      // A reason of a newer page, or none: the file was still not shown.
      {L"{\"type\":\"loadFailed\",\"reason\":\"tooLarge\"}", LoadFailure::Unreadable, std::nullopt},
      {L"{\"type\":\"loadFailed\"}", LoadFailure::Unreadable, std::nullopt},
      {L"{\"type\":\"loadFailedLater\",\"reason\":\"noSplats\"}", std::nullopt, std::nullopt},
      {L"{\"type\":\"calibration\",\"screenW\":1}", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = ReadLoadFailure(c.json);
    // Presence has to agree before the values are compared, since both optionals are dereferenced
    // below. A mismatch ends the test at this row.
    ASSERT_EQ(got.has_value(), c.failure.has_value());
    if (!got) continue;
    EXPECT_EQ(got->failure, *c.failure);
    EXPECT_EQ(got->url, c.url);
  }
}

// Only plain request names under the Bridge's address are made; any other URL is kept from
// the network (empty path) but still answered.
TEST(Messages, BridgeRequestsAreReadAndConfinedToTheBridge) {
  const struct {
    const wchar_t* json;
    // False when there is no usable request: broken JSON, another type, or an id that is missing
    // or not a string. Without an id there is nothing to address an answer to, whereas a refused
    // URL is still read, with an empty path.
    bool read;
    std::string path, body;
  } cases[] = {
      {LR"({"type":"bridgeRequest","id":"k-1","url":"http://localhost:33334/enter_orchestration","body":"{\"name\":\"default\"}"})",
       true, "/enter_orchestration", R"({"name":"default"})"},
      {LR"({"type":"bridgeRequest","id":"k-2","url":"http://localhost:33334/available_output_devices","body":"{\"orchestration\":\"\u00e9\"}"})",
       true, "/available_output_devices", "{\"orchestration\":\"\xc3\xa9\"}"},
      {LR"({"type":"bridgeRequest","id":"k","url":"http://example.com/enter_orchestration","body":"{}"})", true, "", "{}"},
      {LR"({"type":"bridgeRequest","id":"k","url":"http://localhost:33334/../x","body":"{}"})", true, "", "{}"},
      {LR"({"type":"bridgeRequest","id":"k","url":"http://localhost:33334/a?b=1","body":"{}"})", true, "", "{}"},
      {LR"({"type":"bridgeRequest","id":"k","url":"http://localhost:333345/a","body":"{}"})", true, "", "{}"},
      {LR"({"type":"bridgeRequest","id":"k","url":"http://localhost:33334/","body":"{}"})", true, "", "{}"},
      {LR"({"type":"bridgeRequest","id":"k"})", true, "", ""},
      {LR"({"type":"bridgeRequest","url":"http://localhost:33334/a"})", false, "", ""},
      {LR"({"type":"bridgeRequest","id":7,"url":"http://localhost:33334/a"})", false, "", ""},
      {LR"({"type":"bridgeRequest","id":"k",)", false, "", ""},
      {LR"({"type":"calibration","id":"k","url":"http://localhost:33334/a"})", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.json));
    const auto got = ReadBridgeRequest(c.json);
    ASSERT_EQ(got.has_value(), c.read);
    if (!got) continue;
    // The id must survive even when the path is empty, because the refusal is sent back under it.
    EXPECT_FALSE(got->id.empty());
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->body, c.body);
  }
}

TEST(Messages, NumberAndDataUrlFields) {
  EXPECT_EQ(NumberField(L"{\"screenW\":2560,\"screenH\":1600}", L"screenH"), 1600.0);
  // Blanks and tabs after the colon are skipped and exponents are understood, so 1.5e3 gives 1500.
  // This is looser than the type test, which allows no space there.
  EXPECT_EQ(NumberField(L"{\"screenW\": \t1.5e3}", L"screenW"), 1500.0);
  EXPECT_EQ(NumberField(L"{\"screenW\":\"wide\"}", L"screenW"), std::nullopt);
  EXPECT_EQ(NumberField(L"{\"w\":1}", L"screenW"), std::nullopt);

  EXPECT_EQ(DataUrlField(L"{\"type\":\"quiltCapture\",\"dataUrl\":\"data:image/jpeg;base64,AAA\"}"),
            L"data:image/jpeg;base64,AAA");
  EXPECT_EQ(DataUrlField(L"{\"type\":\"quiltCapture\",\"dataUrl\":null}"), std::nullopt);
  // A value cut off before its closing quote gives nothing instead of a partial URL. The next line
  // is the shortest such case, where the text ends right after the opening quote.
  EXPECT_EQ(DataUrlField(L"{\"dataUrl\":\"unterminated"), std::nullopt);
  EXPECT_EQ(DataUrlField(L"{\"dataUrl\":\""), std::nullopt);
}

// The query value as the page's URLSearchParams reads it.
std::string QueryValue(const std::string& url, const std::string& key) {
  const std::size_t q = url.find('?');
  std::string query = url.substr(q + 1);
  std::size_t start = 0;
  // With <= a start equal to the size still gives one last, empty pair, as after a trailing &. The
  // step past it makes start larger than the size and ends the loop before substr could throw.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      std::string value = pair.substr(eq + 1);
      // Plus signs become spaces before the percent decoding, never after it: %2B must end up as a
      // real plus, and in the other order it would turn into a space. A plus left unencoded in a
      // URL shows up here as a changed name.
      for (char& c : value) {
        if (c == '+') c = ' ';
      }
      // The two markers in angle brackets make a failed comparison say whether the value could not
      // be decoded or the key was not there.
      return PercentDecode(value).value_or("<bad>");
    }
    start = end + 1;
  }
  return "<absent>";
}

// Builds a small tree for each test: an assets folder with one page, and a file beside that folder
// which must stay out of reach.
class AppFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders. Tests
    // within one process reuse the name, which works because TearDown removes the tree first.
    root = fs::temp_directory_path() / ("quorvel-web-" + std::to_string(getpid()));
    fs::create_directories(root / "assets");
    std::ofstream(root / "assets" / "gaus3d.html") << "<html>";
    // This file really exists, so a path that leads to it is turned down by the rule and not
    // merely because nothing was found.
    std::ofstream(root / "secret.txt") << "no";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(AppFilesTest, PageUrlsCarryTheirQuery) {
  AppFiles files("app://quorvel/", root / "assets");
  EXPECT_EQ(files.StartPageUrl(), "app://quorvel/gaus3d.html?nreso=1&mode=0");
  // An empty path leaves openFile out. The flag is inverted in the address: false gives mode=1,
  // true gives mode=0.
  EXPECT_EQ(files.ViewerUrl({}, false), "app://quorvel/gaus3d.html?nreso=1&mode=1&nst=1");
  EXPECT_EQ(files.LkgUrl({}, true, 3, 10, true),
            "app://quorvel/gauslkg.html?nreso=1&mode=0&nst=1&tilesX=3&tilesY=10&invViewSwap=1");
  // Tile counts of 2 and 11 add nothing to the address, while 3 and 10 above are sent, so the test
  // sits on both edges of what is passed on. A false swap is left out too, not sent as 0.
  EXPECT_EQ(files.LkgUrl({}, false, 2, 11, false), "app://quorvel/gauslkg.html?nreso=1&mode=1&nst=1");
  const std::string viewer = files.ViewerUrl("/data/a.ply", true);
  EXPECT_EQ(viewer.rfind("app://quorvel/gaus3d.html?nreso=1&mode=0&nst=1&openFile=", 0), 0u);
}

TEST_F(AppFilesTest, OpenedFileWithAwkwardNameArrivesIntact) {
  AppFiles files("app://quorvel/", root / "assets");
  // The characters &, # and + have a meaning in a URL, and %41 would decode to A if it were
  // decoded once too often. The name is encoded twice, as part of the file's URL and again as a
  // query value: %41 becomes %2541, then %252541. QueryValue undoes one layer and Resolve the
  // other.
  for (const std::string name : {"my scene.ply", "a&b#c+d%41e.ply", "naïve 'x'.spz"}) {
    // Neither this folder nor the file is created: an opened file is resolved from what was
    // registered, without looking at the disk.
    const fs::path file = root / "in dir" / PathFromWide(WideFromUtf8(name));
    const std::string url = files.ViewerUrl(file, true);
    const std::string openFile = QueryValue(url, "openFile");
    ASSERT_EQ(openFile.rfind("app://quorvel/open/", 0), 0u) << openFile;
    EXPECT_EQ(QueryValue(url, "nst"), "1");
    // Resolve takes the part after the origin, so the prefix checked above is cut off first.
    const auto resolved = files.Resolve(openFile.substr(std::string("app://quorvel/").size()));
    ASSERT_TRUE(resolved) << openFile;
    EXPECT_EQ(*resolved, file);
    // The page names the file by the decoded last segment.
    EXPECT_EQ(PercentDecode(openFile.substr(openFile.rfind('/') + 1)), name);
  }
}

TEST_F(AppFilesTest, ServesOnlyAssetsAndOpenedFiles) {
  AppFiles files("app://quorvel/", root / "assets");
  const std::string url = files.Serve(root / "x.ply");
  const std::string path = url.substr(std::string("app://quorvel/").size());
  EXPECT_EQ(files.Resolve(path), root / "x.ply");
  // A query after the path is ignored when the file is looked up.
  EXPECT_EQ(files.Resolve(path + "?v=1"), root / "x.ply");
  EXPECT_EQ(files.Resolve("gaus3d.html"), root / "assets" / "gaus3d.html");
  // The first four try to leave the assets folder, plainly or with encoded dots and slashes. Then
  // come an empty path and a page that does not exist. The open/ entries combine a valid number
  // with another name, a number not given out, an empty number and one that is not a number. Last
  // is an escape that cannot be decoded.
  for (const std::string bad :
       {"../secret.txt", "%2E%2E%2Fsecret.txt", "..%2Fsecret.txt", "..", "", "missing.html",
        "open/1/other.ply", "open/2/x.ply", "open//x.ply", "open/x/x.ply", "%zz"}) {
    EXPECT_EQ(files.Resolve(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorvel::web
