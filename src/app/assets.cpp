#include "app/assets.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/folders.h"
#include "platform/text.h"
#include <vector>

#ifdef _WIN32
#include "platform/resources.h"
#endif

namespace quorvel {
namespace {

struct AssetRow {
  int id;
  const char* fileName;
};

constexpr AssetRow kHelpPages[] = {
    {kAssetHelpEnglish, "help_en.html"},
    {kAssetHelpJapanese, "help_jp.html"},
};

// Written in this order into the web asset folder.
constexpr AssetRow kWebAssets[] = {
    {kAssetViewerPage, "gaus3d.html"},
    {kAssetThreeModule, "three.module.js"},
    {kAssetThreeCore, "three.core.js"},
    {kAssetSparkModule, "spark.module.js"},
    {kAssetOrbitControls, "OrbitControls3d.js"},
    {kAssetLookingGlassPage, "gauslkg.html"},
    {kAssetBridgeCalibration, "bridge_calibration.js"},
    {kAssetThreePass, "Pass.js"},
    {kAssetHostMessages, "host_messages.js"},
};

#ifdef _WIN32
constexpr bool kCarriesWebViewLoader = true;
#else
constexpr bool kCarriesWebViewLoader = false;
#endif

// Web asset folders are named "QuorvelWeb-<process id>-<unique>": one per running process.
constexpr std::string_view kWebFolderPrefix = "QuorvelWeb-";

// The process id in the name of a web asset folder, or 0 when the name is not one of ours.
std::uint32_t OwnerOfWebFolder(std::string_view name) {
  if (!name.starts_with(kWebFolderPrefix)) return 0;
  name.remove_prefix(kWebFolderPrefix.size());
  std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return 0;
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash) return 0;
  return pid;
}

// Removes the web asset folders left by processes that no longer run (a crash, a kill).
void RemoveStaleWebFolders(const std::filesystem::path& tempFolder) {
  std::error_code error;
  std::filesystem::directory_iterator it(tempFolder, error);
  if (error) return;
  const std::uint32_t self = CurrentProcessId();
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::filesystem::path& entry = it->path();
    std::uint32_t owner = OwnerOfWebFolder(entry.filename().string());
    if (owner == 0 || owner == self || ProcessExists(owner)) continue;
    std::error_code ignored;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(entry, ignored))) continue;
    std::filesystem::remove_all(entry, ignored);
  }
}

const EmbeddedResource* FindEmbedded(const ResourceModule* module, int id) {
  const ResourceModule& source = module != nullptr ? *module : ExecutableResources();
  for (const EmbeddedResource& resource : source.resources) {
    if (resource.id == id) return &resource;
  }
  return nullptr;
}

}  // namespace

#ifdef _WIN32
// Windows: the files are raw-data resources of the executable (see quorvel.rc); an executable
// without them, such as a test program, has an empty set.
const ResourceModule& ExecutableResources() {
  static const std::vector<EmbeddedResource> kTable = [] {
    std::vector<EmbeddedResource> table;
    auto add = [&table](int id) {
      std::span<const unsigned char> bytes = ExecutableRawResource(id);
      if (!bytes.empty()) table.push_back({id, bytes.data(), bytes.size()});
    };
    // Every file the extraction writes, so that a new asset cannot be left out here.
    for (const AssetRow& row : kHelpPages) add(row.id);
    for (const AssetRow& row : kWebAssets) add(row.id);
    add(kAssetWebViewLoader);
    std::sort(table.begin(), table.end(),
              [](const EmbeddedResource& a, const EmbeddedResource& b) { return a.id < b.id; });
    return table;
  }();
  static const ResourceModule kModule{kTable};
  return kModule;
}
#endif

const char* AssetFileName(int id) {
  for (const AssetRow& row : kHelpPages) {
    if (row.id == id) return row.fileName;
  }
  for (const AssetRow& row : kWebAssets) {
    if (row.id == id) return row.fileName;
  }
  if (id == kAssetWebViewLoader) return "WebView2Loader.dll";
  return "";
}

AssetPaths::~AssetPaths() { RemoveWebAssetDir(); }

void AssetPaths::RemoveWebAssetDir() {
  if (webAssetDir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(PathFromWide(webAssetDir), ignored);
  webAssetDir.clear();
}

AssetPaths& ProcessAssetPaths() {
  static AssetPaths paths;
  return paths;
}

bool ExtractResourceToFile(const ResourceModule* module, int id,
                           const std::filesystem::path& path) {
  const EmbeddedResource* resource = FindEmbedded(module, id);
  if (resource == nullptr || resource->data == nullptr || resource->size == 0) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(resource->data),
            static_cast<std::streamsize>(resource->size));
  out.close();  // a write that fails only when flushed counts as a failure too
  return !out.fail();
}

namespace {

// True when `path` is a regular file that holds exactly the bytes of `resource`.
bool FileHolds(const std::filesystem::path& path, const EmbeddedResource& resource) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) ||
      std::filesystem::file_size(path, error) != resource.size || error) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(resource.size);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in.gcount() == static_cast<std::streamsize>(bytes.size()) &&
         std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(resource.data));
}

// Whether the files of `ids` can all be in `folder`: each one holds its resource already (or,
// with keepExisting, simply exists) or is written there now.
bool PlaceAllIn(const ResourceModule* module, std::span<const int> ids,
                const std::filesystem::path& folder, bool keepExisting) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  for (int id : ids) {
    const std::filesystem::path file = folder / AssetFileName(id);
    const EmbeddedResource* resource = FindEmbedded(module, id);
    if (keepExisting && std::filesystem::exists(file, error)) continue;
    if (resource != nullptr && resource->size > 0 && FileHolds(file, *resource)) continue;
    if (!ExtractResourceToFile(module, id, file)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> PlaceAssetFiles(
    const ResourceModule* module, std::span<const int> ids,
    std::span<const std::filesystem::path> folders, bool keepExisting) {
  for (int id : ids) {
    const EmbeddedResource* resource = FindEmbedded(module, id);
    if (resource == nullptr || resource->data == nullptr || resource->size == 0) return {};
  }
  for (const std::filesystem::path& folder : folders) {
    if (!folder.empty() && PlaceAllIn(module, ids, folder, keepExisting)) return folder;
  }
  return {};
}

bool ExtractEmbeddedAssets(AssetPaths& paths, const ResourceModule* module) {
  const std::filesystem::path appDir = ProgramFolder();
  paths.appDir = WideFromPath(appDir);

  // Help pages: beside the program on Windows, where an installer puts them; when the program
  // folder cannot be written (Program Files for a standard user) and the pages there are not
  // this build's, the per-user folder takes them. On Linux the user's data folder, as the
  // program folder there is the system's.
  std::vector<std::filesystem::path> helpFolders;
  if constexpr (kCarriesWebViewLoader) helpFolders.push_back(appDir);
  helpFolders.push_back((kCarriesWebViewLoader ? LocalAppDataFolder() : RoamingAppDataFolder()) /
                        "Quorvel");
  const int helpIds[] = {kAssetHelpEnglish, kAssetHelpJapanese};
  std::optional<std::filesystem::path> helpDir = PlaceAssetFiles(module, helpIds, helpFolders);
  if (!helpDir) return false;
  paths.helpDir = WideFromPath(*helpDir);

  if constexpr (kCarriesWebViewLoader) {
    // A loader already beside the program is kept, whatever its version. A build that carries
    // no loader (it needs the WebView2 SDK) relies on one installed there.
    paths.loaderPath = WideFromPath(appDir / "WebView2Loader.dll");
    if (FindEmbedded(module, kAssetWebViewLoader) != nullptr) {
      const int loaderId[] = {kAssetWebViewLoader};
      std::optional<std::filesystem::path> loaderDir =
          PlaceAssetFiles(module, loaderId, std::span(helpFolders), /*keepExisting=*/true);
      if (!loaderDir) return false;
      paths.loaderPath = WideFromPath(*loaderDir / "WebView2Loader.dll");
#ifdef _WIN32
      // Outside the program folder the library search would not find it by its name: loaded
      // now, the browser view's look-up by name finds this copy.
      if (*loaderDir != appDir) LoadLibraryAt(*loaderDir / "WebView2Loader.dll");
#endif
    }
  }

  // A folder of this process's own, so that a second instance never loses its pages when the
  // first one ends; folders of instances that ended without cleaning up are removed first.
  const std::filesystem::path temp = TempFolder();
  RemoveStaleWebFolders(temp);
  paths.RemoveWebAssetDir();
  std::error_code error;
  std::filesystem::create_directories(temp, error);
  if (error) return false;
  std::optional<std::filesystem::path> webDir = CreateUniqueFolder(
      temp, std::string(kWebFolderPrefix) + std::to_string(CurrentProcessId()) + "-");
  if (!webDir) return false;
  paths.webAssetDir = WideFromPath(*webDir);
  for (const AssetRow& row : kWebAssets) {
    if (!ExtractResourceToFile(module, row.id, *webDir / row.fileName)) return false;
  }
  return true;
}

bool ExtractEmbeddedAssets(const ResourceModule* module) {
  return ExtractEmbeddedAssets(ProcessAssetPaths(), module);
}

}  // namespace quorvel
