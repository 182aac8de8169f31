#pragma once
// Optimised copies of models on disk. ONNX Runtime spends most of a large model's session
// creation optimising its graph (and turning fp16 weights into 32-bit ones); the optimised graph
// it can write out loads in a fraction of that, its weights mapped from the file. One copy per
// model file and runtime (ONNX Runtime version, provider, session options), in a folder of its
// own under <user cache folder>/ModelCache:
//
//   <key>/model.onnx        the optimised graph
//   <key>/model.onnx.data   its weights
//   <key>/entry.json        what it was made from, and the two files' sizes
//
// A copy is written beside a session made from the original, into a temporary folder renamed
// into place, so a half-written copy is never found; a placed copy is never written again, only
// removed (stale, damaged, its model gone, or the oldest used when the folder grows past its
// limit).
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel {

// Process-wide switch (on by default): the desktop program's setting, the CLI's
// --no-model-cache.
void SetModelCacheEnabled(bool enabled);
bool ModelCacheEnabled();

// <user cache folder>/ModelCache; empty when there is no cache folder.
std::filesystem::path ModelCacheFolder();

// Bytes the folder may hold; beyond, the copies used longest ago go first.
inline constexpr std::uintmax_t kModelCacheLimitBytes = std::uintmax_t{12} << 30;

// How a session of the model is to be made.
struct ModelSource {
  std::filesystem::path load;         // the file to load: the copy, or the original
  bool fromCopy = false;              // load is a sound copy
  std::filesystem::path writeFolder;  // not empty: write the copy here while loading the original
  std::filesystem::path entryFolder;  // where the copy of this model and runtime lives
};

// Looks for the copy of `model` made with `runtime` (a text naming the ONNX Runtime version,
// provider and options). A sound copy is used; a stale or damaged one is removed and the
// original used, with a new copy to be written. Copies of models that are gone are removed.
// With the cache off, or without a cache folder, the original is loaded and nothing written.
ModelSource FindModelSource(const std::filesystem::path& model, const std::string& runtime);

// After a session was made from the original with its copy written into source.writeFolder:
// records what it was made from and moves it into place (a failure drops it). Keeps the folder
// within its limit.
void PlaceModelCopy(const ModelSource& source, const std::filesystem::path& model,
                    const std::string& runtime);

// Removes a copy (ONNX Runtime could not load it) or an unfinished one.
void DiscardModelCopy(const std::filesystem::path& folder);

// Counts since the process started, for tests and benchmarks.
struct ModelCacheCounts {
  std::uint64_t loadsFromCopy = 0;
  std::uint64_t copiesPlaced = 0;
  std::uint64_t copiesRemoved = 0;
};
ModelCacheCounts GetModelCacheCounts();

}  // namespace quorvel
