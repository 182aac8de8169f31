#pragma once
// The files that travel inside the executable (the viewer pages with their scripts, the help
// pages) and their extraction to disk at start-up.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quorvel {

// Resource ids of the embedded files.
enum EmbeddedAssetId : int {
  kAssetViewerPage = 2001,        // "gaus3d.html"
  kAssetThreeModule = 2002,       // "three.module.js"
  kAssetThreeCore = 2003,         // "three.core.js"
  kAssetSparkModule = 2004,       // "spark.module.js"
  kAssetOrbitControls = 2005,     // "OrbitControls3d.js"
  kAssetHelpEnglish = 2006,       // "help_en.html"
  kAssetHelpJapanese = 2007,      // "help_jp.html"
  kAssetLookingGlassPage = 2008,  // "gauslkg.html"
  kAssetBridgeCalibration = 2009, // "bridge_calibration.js"
  kAssetThreePass = 2010,         // "Pass.js" (the Three.js full-screen pass Spark imports)
  kAssetHostMessages = 2011,      // "host_messages.js" (the pages' messages to the native side)
  kAssetWebViewLoader = 3001,     // "WebView2Loader.dll" (Windows only)
};

struct EmbeddedResource {
  int id;
  const unsigned char* data;
  std::size_t size;
};

// A set of embedded resources. A null ResourceModule* means the executable's own set.
struct ResourceModule {
  std::span<const EmbeddedResource> resources;
};

// The resources built into this executable: ids 2001 to 2011, and on Windows 3001 (the browser
// loader) when the build had one. An asset whose source file did not exist at build time is
// present with size 0 (generated sources) or absent (Windows resources); extraction fails either way.
const ResourceModule& ExecutableResources();

// File name of an asset id ("gaus3d.html", ...); empty for an unknown id.
const char* AssetFileName(int id);

// Process-wide paths set by extraction. Not copyable: the one record that owns the web asset
// folder removes it, with everything in it, when it is destroyed.
struct AssetPaths {
  AssetPaths() = default;
  AssetPaths(const AssetPaths&) = delete;
  AssetPaths& operator=(const AssetPaths&) = delete;
  ~AssetPaths();

  // The extracted viewer pages and scripts: a folder of this process only,
  // temp folder + "QuorvelWeb-<process id>".
  std::wstring webAssetDir;
  // The folder of the running executable.
  std::wstring appDir;
  // The browser loader "WebView2Loader.dll" on Windows: in appDir, or in the per-user folder
  // (%LOCALAPPDATA%\Quorvel) when appDir has none and cannot be written. Empty on Linux.
  std::wstring loaderPath;
  // Where the help pages are: appDir on Windows, or the per-user folder when the pages in appDir
  // are not this build's and appDir cannot be written; on Linux, whose program folder is the
  // system's, the user's data folder ($XDG_DATA_HOME/Quorvel).
  std::wstring helpDir;

  // Removes webAssetDir with its contents (errors ignored) and clears it.
  void RemoveWebAssetDir();
};

// The record of this process, destroyed (and its web asset folder removed) at process exit.
AssetPaths& ProcessAssetPaths();

// Puts the files `ids` of `module` together into the first of `folders` (created when missing)
// where each of them either holds its resource already (with keepExisting: simply exists) or can
// be written; files already right are not touched, so a folder the user may not write serves as
// long as it holds this build's files. Returns that folder; nothing when a resource is missing or
// empty or no folder takes them all.
std::optional<std::filesystem::path> PlaceAssetFiles(const ResourceModule* module,
                                                     std::span<const int> ids,
                                                     std::span<const std::filesystem::path> folders,
                                                     bool keepExisting = false);

// Puts the help pages (and on Windows the browser loader) in place with PlaceAssetFiles, writes
// the web assets of `module` (null = this executable) to disk and sets the fields of `paths`.
// Before writing it removes the web asset folders of processes that no longer run. Returns false
// on the first file or folder that cannot be written; shows nothing.
bool ExtractEmbeddedAssets(AssetPaths& paths, const ResourceModule* module = nullptr);
// The same into ProcessAssetPaths().
bool ExtractEmbeddedAssets(const ResourceModule* module = nullptr);

// Writes resource `id` of `module` to `path`, truncating an existing file. False (and no file
// created) when the resource is missing or empty; false when the file cannot be written.
bool ExtractResourceToFile(const ResourceModule* module, int id, const std::filesystem::path& path);

}  // namespace quorvel
