/*
 * Keeps folders of optimised model copies and decides for each load whether to use a copy, write a
 * new one or go without. FindModelSource hashes the model's identity and the runtime text into a
 * folder name, then returns either the copy or a temporary folder to fill. Once that folder is
 * filled, PlaceModelCopy records the sizes in entry.json and renames it into place, while
 * DiscardModelCopy drops it. The entry is what later lookups and sweeps compare with the model on
 * disk, and its modification time serves as the last-used stamp for eviction.
 */
#include "pipeline/model_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

#include "pipeline/pipeline_log.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kGraphName = "model.onnx";
constexpr const char* kDataName = "model.onnx.data";
constexpr const char* kEntryName = "entry.json";
constexpr std::uintmax_t kHashedEnd = std::uintmax_t{1} << 20;  // first and last MiB

std::atomic<bool> g_enabled{true};
std::mutex g_countsMutex;
ModelCacheCounts g_counts;

// The pointer to member picks the counter, so every increment goes through the one mutex that
// GetModelCacheCounts also takes.
void Count(std::uint64_t ModelCacheCounts::*field) {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  ++(g_counts.*field);
}

// The model file's identity: size, time and a hash of its first and last MiB.
nlohmann::json Identity(const fs::path& model) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(model, ec);
  const std::uintmax_t size = fs::file_size(model, ec);
  if (ec) return nullptr;
  const auto time = fs::last_write_time(model, ec);
  if (ec) return nullptr;
  std::ifstream in(model, std::ios::binary);
  if (!in) return nullptr;
  Sha256 hash;
  std::vector<char> buffer(static_cast<std::size_t>(std::min(size, kHashedEnd)));
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  hash.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  if (size > kHashedEnd) {
    // The tail starts where the head ended or later, so no byte is hashed twice: a 1.5 MiB model
    // is read again from 1 MiB, a 5 MiB one from 4 MiB.
    in.seekg(static_cast<std::streamoff>(size - std::min(size - kHashedEnd, kHashedEnd)));
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The tail of a model under 2 MiB is shorter than the buffer, so reaching the end of the file is
  // normal here; other read errors leave the model without an identity.
  if (!in && !in.eof()) return nullptr;
  return {{"path", Utf8FromWide(WideFromPath(absolute))},
          {"size", size},
          {"time", static_cast<std::int64_t>(time.time_since_epoch().count())},
          {"ends", hash.HexDigest()}};
}

// JSON objects are dumped with sorted keys, so equal identities give equal text. The name keeps 32
// of the 64 hex digits, and FindModelSource compares the full identity and runtime afterwards.
std::string KeyOf(const nlohmann::json& identity, const std::string& runtime) {
  Sha256 hash;
  const std::string text = identity.dump() + "\n" + runtime;
  hash.Update(text.data(), text.size());
  return hash.HexDigest().substr(0, 32);
}

// Parsing without exceptions turns a missing, empty or malformed entry into a discarded value;
// that and non-objects become null, the one case callers must test.
nlohmann::json ReadEntry(const fs::path& folder) {
  std::ifstream in(folder / kEntryName, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  nlohmann::json entry = nlohmann::json::parse(bytes.str(), nullptr, false);
  return entry.is_object() ? entry : nlohmann::json();
}

// remove_all returns 0 for a folder that was not there and the largest value on an error, so both
// the number and ec are tested before a removal is counted.
void RemoveFolder(const fs::path& folder) {
  std::error_code ec;
  // A copy mapped by another process may not go on Windows: it is tried again next time.
  if (fs::remove_all(folder, ec) > 0 && !ec) Count(&ModelCacheCounts::copiesRemoved);
}

// The copy's files have the sizes recorded when it was placed.
bool Sound(const fs::path& folder, const nlohmann::json& entry) {
  std::error_code ec;
  for (const char* name : {kGraphName, kDataName}) {
    // The dots belong to one flat key, such as "bytes.model.onnx", spelled the same way in
    // PlaceModelCopy.
    const auto recorded = entry.find(std::string("bytes.") + name);
    if (recorded == entry.end() || !recorded->is_number_unsigned()) return false;
    const std::uintmax_t size = fs::file_size(folder / name, ec);
    if (ec || size != recorded->get<std::uintmax_t>()) return false;
  }
  return true;
}

// Copies of models that are gone or changed, and unfinished copies a day old, are removed.
void Sweep(const fs::path& cache) {
  std::error_code ec;
  const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const fs::path folder = it->path();
    // Unfinished copies have no entry yet, so they must be told apart by name before the entry is
    // read; otherwise a copy another process is still writing would be removed as unreadable.
    if (folder.filename().string().starts_with(".tmp-")) {
      if (fs::last_write_time(folder, ec) < dayAgo) RemoveFolder(folder);
      continue;
    }
    const nlohmann::json entry = ReadEntry(folder);
    const nlohmann::json recorded =
        entry.is_object() ? entry.value("source", nlohmann::json()) : nlohmann::json();
    // This also catches an entry whose source is null, which PlaceModelCopy writes when the model
    // could not be identified.
    if (!recorded.is_object()) {
      RemoveFolder(folder);
      continue;
    }
    const fs::path source = PathFromWide(WideFromUtf8(recorded.value("path", std::string())));
    const nlohmann::json now = Identity(source);
    if (now.is_null() || now.value("size", nlohmann::json()) != recorded.value("size", nlohmann::json()) ||
        now.value("time", nlohmann::json()) != recorded.value("time", nlohmann::json())) {
      RemoveFolder(folder);
    }
  }
}

// Removes the copies used longest ago until the folder is within its limit; `keep` stays.
void KeepWithinLimit(const fs::path& cache, const fs::path& keep) {
  struct Copy {
    fs::path folder;
    fs::file_time_type used;
    std::uintmax_t bytes;
  };
  std::vector<Copy> copies;
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->path().filename().string().starts_with(".tmp-")) continue;
    Copy copy{it->path(), fs::last_write_time(it->path() / kEntryName, ec), 0};
    for (const char* name : {kGraphName, kDataName}) {
      // On failure file_size returns the largest value, which would ruin the total, so a file that
      // cannot be measured adds nothing.
      std::error_code sizeError;
      const std::uintmax_t size = fs::file_size(it->path() / name, sizeError);
      if (!sizeError) copy.bytes += size;
    }
    total += copy.bytes;
    copies.push_back(copy);
  }
  std::sort(copies.begin(), copies.end(),
            [](const Copy& a, const Copy& b) { return a.used < b.used; });
  // With copies of 5, 5 and 4 GiB, oldest first, the total of 14 GiB is over the 12 GiB limit: the
  // first goes and the loop stops at 9. A kept copy larger than the limit stays all the same.
  for (const Copy& copy : copies) {
    if (total <= kModelCacheLimitBytes) break;
    if (copy.folder == keep) continue;
    RemoveFolder(copy.folder);
    total -= copy.bytes;
  }
}

}  // namespace

void SetModelCacheEnabled(bool enabled) { g_enabled.store(enabled); }
bool ModelCacheEnabled() { return g_enabled.load(); }

fs::path ModelCacheFolder() {
  const fs::path cache = UserCacheFolder();
  // Appending to an empty path would give a relative "ModelCache" in the working directory, so the
  // empty path is passed on instead.
  return cache.empty() ? cache : cache / "ModelCache";
}

ModelSource FindModelSource(const fs::path& model, const std::string& runtime) {
  ModelSource source;
  source.load = model;
  const fs::path cache = ModelCacheFolder();
  if (!ModelCacheEnabled() || cache.empty()) return source;
  const nlohmann::json identity = Identity(model);
  if (identity.is_null()) return source;  // ONNX Runtime says what is wrong with the file
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return source;
  // Sweeping comes before the lookup, so a copy whose model has a new size or time is already gone
  // when its folder is looked for.
  Sweep(cache);

  source.entryFolder = cache / KeyOf(identity, runtime);
  const nlohmann::json entry = ReadEntry(source.entryFolder);
  if (!entry.is_null() && entry.value("source", nlohmann::json()) == identity &&
      entry.value("runtime", std::string()) == runtime && Sound(source.entryFolder, entry)) {
    source.load = source.entryFolder / kGraphName;
    source.fromCopy = true;
    // This is the time KeepWithinLimit sorts by. A failure is ignored, as it affects only the
    // order of eviction.
    fs::last_write_time(source.entryFolder / kEntryName, fs::file_time_type::clock::now(), ec);
    Count(&ModelCacheCounts::loadsFromCopy);
    return source;
  }
  if (fs::exists(source.entryFolder, ec)) {
    LogInfo("  The optimised copy of the model is damaged or stale: made again.");
    RemoveFolder(source.entryFolder);
    // A folder that could not be removed would block the later rename, so no writeFolder is set
    // and the original is loaded without writing a copy.
    if (fs::exists(source.entryFolder, ec)) return source;  // still in use elsewhere
  }
  // The temporary folder lies inside the cache so that the final rename stays on one file system.
  // If it cannot be made, writeFolder stays empty and PlaceModelCopy does nothing.
  if (auto temp = CreateUniqueFolder(cache, ".tmp-")) source.writeFolder = *temp;
  return source;
}

void PlaceModelCopy(const ModelSource& source, const fs::path& model, const std::string& runtime) {
  if (source.writeFolder.empty()) return;
  std::error_code ec;
  nlohmann::json entry{{"source", Identity(model)}, {"runtime", runtime}};
  // A model without large weights has no data file: an empty one keeps the entry's shape.
  if (!fs::exists(source.writeFolder / kDataName, ec)) {
    std::ofstream(source.writeFolder / kDataName, std::ios::binary);
  }
  for (const char* name : {kGraphName, kDataName}) {
    const std::uintmax_t size = fs::file_size(source.writeFolder / name, ec);
    if (ec) {
      DiscardModelCopy(source.writeFolder);
      return;
    }
    entry[std::string("bytes.") + name] = size;
  }
  {
    // The entry is written last, once both sizes are known. The inner scope closes the file before
    // the rename, since Windows does not rename a folder with an open file in it.
    std::ofstream out(source.writeFolder / kEntryName, std::ios::binary | std::ios::trunc);
    out << entry.dump(1);
    if (!out.flush()) {
      DiscardModelCopy(source.writeFolder);
      return;
    }
  }
  fs::rename(source.writeFolder, source.entryFolder, ec);
  if (ec) {
    DiscardModelCopy(source.writeFolder);  // another process placed it first, or no room
    return;
  }
  Count(&ModelCacheCounts::copiesPlaced);
  // The new copy is passed as the one to keep, so making room for it cannot remove it.
  KeepWithinLimit(source.entryFolder.parent_path(), source.entryFolder);
}

void DiscardModelCopy(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  Count(&ModelCacheCounts::copiesRemoved);
}

ModelCacheCounts GetModelCacheCounts() {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  return g_counts;
}

}  // namespace quorvel
