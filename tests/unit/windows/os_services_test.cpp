// Files by UTF-16 path, EXIF orientation through GDI+, folders, processes and COM apartments.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/exif.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/libraries.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() : path_(TempFolder() / L"quorvel-\u5199\u771f-\u00e9t\u00e9") {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  std::FILE* f = OpenFile(path, "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// Names on disk, as the file system lists them.
std::vector<std::wstring> ListNames(const fs::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

TEST(WidePaths, FilesWithNonAsciiNamesAreCreatedAndReadUnderThoseNames) {
  TempDir dir;
  const std::wstring names[] = {
      L"\u5199\u771f \u65e5\u672c.jpg",  // CJK and a space
      L"\u00dcbung-\u00f1and\u00fa.ply",  // Latin-1 beyond ASCII
      L"emoji-\U0001F600.bin",           // outside the BMP: a surrogate pair in UTF-16
  };
  for (const std::wstring& name : names) {
    const std::wstring path = (dir.path() / name).wstring();
    WriteBytes(path, {'o', 'k', static_cast<unsigned char>(name.size())});
    std::FILE* f = OpenFile(path, "rb");
    ASSERT_NE(f, nullptr);
    unsigned char back[4] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, f), 3u);
    std::fclose(f);
    EXPECT_EQ(back[2], static_cast<unsigned char>(name.size()));
  }
  auto listed = ListNames(dir.path());
  std::sort(listed.begin(), listed.end());
  std::vector<std::wstring> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  EXPECT_EQ(OpenFile((dir.path() / L"\u306a\u3044.jpg").wstring(), "rb"), nullptr);
}

// A 1 x 1 RGB TIFF; `orientation` 0 leaves the tag out.
std::vector<unsigned char> TinyTiff(std::uint16_t orientation, bool bigEndian) {
  std::vector<unsigned char> out;
  auto put16 = [&](std::uint16_t v) {
    if (bigEndian) {
      out.push_back(static_cast<unsigned char>(v >> 8));
      out.push_back(static_cast<unsigned char>(v));
    } else {
      out.push_back(static_cast<unsigned char>(v));
      out.push_back(static_cast<unsigned char>(v >> 8));
    }
  };
  auto put32 = [&](std::uint32_t v) {
    if (bigEndian) {
      put16(static_cast<std::uint16_t>(v >> 16));
      put16(static_cast<std::uint16_t>(v));
    } else {
      put16(static_cast<std::uint16_t>(v));
      put16(static_cast<std::uint16_t>(v >> 16));
    }
  };
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Entry> entries = {
      {256, 3, 1, 1},  // ImageWidth
      {257, 3, 1, 1},  // ImageLength
      {258, 3, 1, 8},  // BitsPerSample (one value stands for all three samples here)
      {259, 3, 1, 1},  // Compression: none
      {262, 3, 1, 2},  // PhotometricInterpretation: RGB
      {273, 4, 1, 0},  // StripOffsets, filled in below
      {274, 3, 1, orientation},
      {277, 3, 1, 3},  // SamplesPerPixel
      {278, 3, 1, 1},  // RowsPerStrip
      {279, 4, 1, 3},  // StripByteCounts
  };
  if (orientation == 0) entries.erase(entries.begin() + 6);
  const std::uint32_t ifdSize = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  const std::uint32_t pixels = 8 + ifdSize;
  out.insert(out.end(), bigEndian ? "MM" : "II", (bigEndian ? "MM" : "II") + 2);
  put16(42);
  put32(8);
  put16(static_cast<std::uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    if (e.tag == 273) {
      put32(pixels);
    } else if (e.type == 3) {
      put16(static_cast<std::uint16_t>(e.value));
      put16(0);
    } else {
      put32(e.value);
    }
  }
  put32(0);  // no further IFD
  out.insert(out.end(), {200, 100, 50});
  return out;
}

TEST(Orientation, ReadsTheTagOrAnswersUpright) {
  TempDir dir;
  struct Case {
    const wchar_t* name;
    std::vector<unsigned char> bytes;
    std::int32_t expected;
  };
  const Case cases[] = {
      {L"\u7e26 6.tif", TinyTiff(6, false), 6},
      {L"big-endian 8.tif", TinyTiff(8, true), 8},
      {L"no tag.tif", TinyTiff(0, false), 1},
      {L"not an image.jpg", {'h', 'e', 'l', 'l', 'o'}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.name).string());
    const std::wstring path = (dir.path() / c.name).wstring();
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadImageOrientation(path), c.expected);
  }
  EXPECT_EQ(ReadImageOrientation((dir.path() / L"missing.tif").wstring()), 1);
}

// The generated fixtures; under Wine a Unix path is reached through drive Z:.
fs::path FixtureDir() {
  std::string dir = QUORVEL_FIXTURE_DIR;
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
  return fs::path(dir);
}

// The program's own EXIF reader: the same answers on Windows as on Linux, under Wine too.
TEST(Orientation, ReadsEveryOrientationOfTheJpegFixtures) {
  for (int code = 1; code <= 8; ++code) {
    const fs::path image = FixtureDir() / "images" / ("orient_" + std::to_string(code) + ".jpg");
    ASSERT_TRUE(fs::exists(image)) << image.string();
    EXPECT_EQ(ReadImageOrientation(image.wstring()), code) << image.string();
  }
}

TEST(Folders, NameExistingPlaces) {
  const fs::path program = ProgramFolder();
  EXPECT_TRUE(fs::exists(program / L"windows_tests.exe")) << program.string();
  EXPECT_TRUE(fs::is_directory(TempFolder()));
  const auto documents = DocumentsFolder();
  ASSERT_TRUE(documents.has_value());
  EXPECT_TRUE(documents->is_absolute());
  wchar_t appData[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH), 0u);
  EXPECT_EQ(RoamingAppDataFolder(), fs::path(appData));
  wchar_t localAppData[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", localAppData, MAX_PATH), 0u);
  EXPECT_EQ(LocalAppDataFolder(), fs::path(localAppData));
}

// The probe before ONNX Runtime's first use names the first library that cannot be loaded,
// without a system error box.
TEST(Libraries, TheFirstUnloadableOneIsNamed) {
  struct Case {
    std::vector<const char*> names;
    std::optional<std::string> missing;
  } cases[] = {
      {{"kernel32.dll", "user32.dll"}, std::nullopt},
      {{"kernel32.dll", "quorvel-no-such-library.dll", "no-such-either.dll"},
       "quorvel-no-such-library.dll"},
      {{"onnxruntime.dll"}, std::nullopt},  // beside the test program
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstUnloadableLibrary(c.names), c.missing) << (c.names.empty() ? "" : c.names[0]);
  }
}

TEST(Processes, AnEndedProcessDoesNotExistWhateverItsExitCode) {
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
  // 259 is also the value of STILL_ACTIVE: the exit code must not be mistaken for "running".
  wchar_t command[] = L"cmd.exe /c exit 259";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &child));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  EXPECT_EQ(code, 259u);
  // The handle keeps the id from being reused while we ask.
  EXPECT_FALSE(ProcessExists(child.dwProcessId));
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

TEST(ComApartments, WorkerThreadsGetAnMtaButNeverChangeAnSta) {
  bool freshThread = false;
  bool secondCall = false;
  std::thread([&] {
    freshThread = InitializeComForThread();
    secondCall = InitializeComForThread();  // S_FALSE: counted, must be balanced too
    if (secondCall) UninitializeCom();
    if (freshThread) UninitializeCom();
  }).join();
  EXPECT_TRUE(freshThread);
  EXPECT_TRUE(secondCall);

  bool onSta = true;
  std::thread([&] {
    const HRESULT sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    onSta = InitializeComForThread();
    if (onSta) UninitializeCom();
    if (SUCCEEDED(sta)) CoUninitialize();
  }).join();
  EXPECT_FALSE(onSta);
}

}  // namespace
}  // namespace quorvel
