#include "pipeline/ply_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "pipeline/pipeline_log.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {
namespace {

constexpr size_t kRecordBytes = 56;
constexpr float kShC0 = 0.28209478f;

constexpr const char* kHeaderTail =
    "property float x\n"
    "property float y\n"
    "property float z\n"
    "property float f_dc_0\n"
    "property float f_dc_1\n"
    "property float f_dc_2\n"
    "property float opacity\n"
    "property float scale_0\n"
    "property float scale_1\n"
    "property float scale_2\n"
    "property float rot_0\n"
    "property float rot_1\n"
    "property float rot_2\n"
    "property float rot_3\n"
    "element extrinsic 16\n"
    "property float extrinsic\n"
    "element intrinsic 9\n"
    "property float intrinsic\n"
    "element image_size 2\n"
    "property uint image_size\n"
    "element frame 2\n"
    "property int frame\n"
    "element disparity 2\n"
    "property float disparity\n"
    "element color_space 1\n"
    "property uchar color_space\n"
    "element version 3\n"
    "property uchar version\n"
    "end_header\n";

float Srgb(float c) {
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41666666f) - 0.055f;
}

// Little-endian bytes of a 32-bit value (the host order on every platform we build for).
template <typename T>
unsigned char* Put(unsigned char* out, T value) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 1);
  std::memcpy(out, &value, sizeof(T));
  return out + sizeof(T);
}

// Encodes the vertex records of indices [begin, end) into out.
void EncodeRecords(const GaussianSet& set, const std::vector<int32_t>& indices, size_t begin,
                   size_t end, unsigned char* out) {
  const float* means = set.means.data.data();
  const float* scales = set.scales.data.data();
  const float* rotations = set.rotations.data.data();
  const float* colors = set.colors.data.data();
  for (size_t k = begin; k < end; ++k) {
    const size_t j = static_cast<size_t>(indices[k]);
    out = Put(out, means[j * 3 + 0]);
    out = Put(out, means[j * 3 + 1]);
    out = Put(out, means[j * 3 + 2]);
    for (size_t c = 0; c < 3; ++c) out = Put(out, (Srgb(colors[j * 3 + c]) - 0.5f) / kShC0);
    const float o = std::clamp(set.opacities[j], 1e-6f, 0.999999f);
    out = Put(out, std::log(o / (1.0f - o)));
    for (size_t c = 0; c < 3; ++c) out = Put(out, std::log(std::max(scales[j * 3 + c], 1e-10f)));
    for (size_t c = 0; c < 4; ++c) out = Put(out, rotations[j * 4 + c]);
  }
}

// Records per block: two blocks are held at a time (about 7 MiB each).
constexpr size_t kPerBlock = size_t{1} << 17;
constexpr size_t kMinPerTask = 4096;

// Encodes records [begin, end) into out, spread over the hardware threads.
void EncodeBlock(const GaussianSet& set, const std::vector<int32_t>& indices, size_t begin,
                 size_t end, unsigned char* out) {
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const size_t perTask = std::max(kMinPerTask, (kPerBlock + threads - 1) / threads);
  std::vector<std::thread> workers;
  size_t at = begin + perTask;
  for (; at < end; at += perTask) {
    const size_t taskEnd = std::min(end, at + perTask);
    unsigned char* taskOut = out + (at - begin) * kRecordBytes;
    try {
      workers.emplace_back(EncodeRecords, std::cref(set), std::cref(indices), at, taskEnd,
                           taskOut);
    } catch (const std::system_error&) {
      break;  // no more threads: the rest is encoded here
    }
  }
  EncodeRecords(set, indices, begin, std::min(end, begin + perTask), out);
  if (at < end) EncodeRecords(set, indices, at, end, out + (at - begin) * kRecordBytes);
  for (auto& t : workers) t.join();
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A hidden sibling of the target that receives the data until it is complete. Its name does
// not grow with the target's, so any name the folder accepts works.
std::filesystem::path TemporarySibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char name[40];
  std::snprintf(name, sizeof name, ".ply-%08x%04x.tmp", static_cast<unsigned>(random()),
                counter.fetch_add(1) & 0xFFFFu);
  return target.parent_path() / name;
}

// Writes a complete file at a temporary name and renames it into place, so that a failed write
// never leaves a partial file at the target.
class AtomicFile {
 public:
  explicit AtomicFile(const std::filesystem::path& target)
      : target_(target), temp_(TemporarySibling(target)) {
    file_.reset(OpenFile(WideFromPath(temp_), "wb"));
    if (!file_) throw std::runtime_error("Cannot open output file");
  }
  ~AtomicFile() {
    if (file_) {
      file_.reset();
      std::error_code ignored;
      std::filesystem::remove(temp_, ignored);
    }
  }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void Write(const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, file_.get()) != size) Fail();
  }

  void Commit() {
    std::FILE* f = file_.release();
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    std::error_code error;
    if (!flushed || !closed) {
      std::filesystem::remove(temp_, error);
      throw std::runtime_error("Failed to write output file");
    }
    // A folder at the target stays; an old file is removed first, since replacing it by a
    // rename makes some file systems flush the new data at once (ext4 auto_da_alloc), which
    // costs more than writing the file did.
    const auto existing = std::filesystem::symlink_status(target_, error);
    if (existing.type() == std::filesystem::file_type::not_found) {
      error.clear();
    } else if (std::filesystem::is_directory(existing)) {
      error = std::make_error_code(std::errc::is_a_directory);
    } else if (!error) {
      std::filesystem::remove(target_, error);
    }
    if (!error) std::filesystem::rename(temp_, target_, error);
    if (error) {
      std::filesystem::remove(temp_, error);
      throw std::runtime_error("Cannot open output file");
    }
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error("Failed to write output file"); }

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

// Every container must hold count rows, or the writer would read past its end.
void RequireConsistent(const GaussianSet& set) {
  const size_t n = static_cast<size_t>(std::max(set.count, 0));
  if (set.means.data.size() < n * 3 || set.scales.data.size() < n * 3 ||
      set.rotations.data.size() < n * 4 || set.colors.data.size() < n * 3 ||
      set.opacities.size() < n) {
    throw std::runtime_error("Gaussian set holds fewer rows than its count");
  }
}

}  // namespace

std::vector<int32_t> SelectDecimation(const GaussianSet& set, float keepRatio) {
  RequireConsistent(set);
  const int32_t n = std::max(set.count, 0);
  std::vector<int32_t> indices(static_cast<size_t>(n));
  std::iota(indices.begin(), indices.end(), 0);
  if (!(keepRatio < 1.0f) || n == 0) return indices;

  std::vector<float> importance(static_cast<size_t>(n));
  for (size_t i = 0; i < importance.size(); ++i) {
    const float* s = &set.scales.data[i * 3];
    const float v = s[1] * s[0] * s[2] * set.opacities[i];
    // NaN would break the ordering the selection relies on: it ranks last.
    importance[i] = std::isnan(v) ? -INFINITY : v;
  }
  const float product = static_cast<float>(n) * keepRatio;
  int64_t k = product >= static_cast<float>(n) ? n : static_cast<int64_t>(product);
  k = std::clamp<int64_t>(k, 1, n);
  // Only the first k matter: partition them out, then restore model order among them.
  const auto more = [&](int32_t a, int32_t b) {
    return importance[static_cast<size_t>(a)] > importance[static_cast<size_t>(b)];
  };
  std::nth_element(indices.begin(), indices.begin() + (k - 1), indices.end(), more);
  indices.resize(static_cast<size_t>(k));
  std::sort(indices.begin(), indices.end());
  LogInfo("  Decimating: keeping " + std::to_string(k) + " of " + std::to_string(n));
  return indices;
}

void WritePly(const GaussianSet& set, const std::wstring& outputPath, float focalPx,
              int32_t width, int32_t height, float keepRatio) {
  const std::vector<int32_t> indices = SelectDecimation(set, keepRatio);
  const size_t k = indices.size();

  AtomicFile file(PathFromWide(outputPath));
  const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                             std::to_string(k) + "\n" + kHeaderTail;
  file.Write(header.data(), header.size());

  // Records are encoded in blocks, each block split over the hardware threads, while the
  // previous block is being written. Every record depends only on its Gaussian, so the bytes
  // are the same for any thread count.
  const size_t perBlock = kPerBlock;
  std::vector<unsigned char> buffers[2];
  for (auto& b : buffers) b.resize(std::min(k, perBlock) * kRecordBytes);
  std::vector<float> depths;
  depths.reserve(k);
  std::future<void> writing;
  int current = 0;
  for (size_t block = 0; block < k; block += perBlock) {
    const size_t blockEnd = std::min(k, block + perBlock);
    std::vector<unsigned char>& buffer = buffers[current];
    EncodeBlock(set, indices, block, blockEnd, buffer.data());
    for (size_t i = block; i < blockEnd; ++i) {
      const float z = set.means.data[static_cast<size_t>(indices[i]) * 3 + 2];
      if (z > 1e-6f) depths.push_back(z);
    }
    if (writing.valid()) writing.get();  // rethrows a failed write
    const size_t bytes = (blockEnd - block) * kRecordBytes;
    writing = std::async(std::launch::async, [&file, &buffer, bytes] {
      file.Write(buffer.data(), bytes);
    });
    current ^= 1;
  }
  if (writing.valid()) writing.get();

  unsigned char tail[64 + 36 + 8 + 8 + 8 + 1 + 3];
  unsigned char* out = tail;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out = Put(out, r == c ? 1.0f : 0.0f);
  }
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  for (float v : {focalPx, 0.0f, w * 0.5f, 0.0f, focalPx, h * 0.5f, 0.0f, 0.0f, 1.0f}) {
    out = Put(out, v);
  }
  out = Put(out, static_cast<uint32_t>(width));
  out = Put(out, static_cast<uint32_t>(height));
  out = Put(out, int32_t{1});
  out = Put(out, static_cast<int32_t>(k));
  float low = 0.0f, high = 1.0f;
  if (!depths.empty()) {
    for (float& d : depths) d = 1.0f / d;
    const float n = static_cast<float>(depths.size());
    const size_t last = depths.size() - 1;
    const size_t lowAt = std::min(last, static_cast<size_t>(n * 0.1f));
    const size_t highAt = std::max(lowAt, std::min(last, static_cast<size_t>(n * 0.9f)));
    // The values of a full sort at both places; the second search only needs the upper part.
    const auto begin = depths.begin();
    std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(lowAt), depths.end());
    low = depths[lowAt];
    std::nth_element(begin + static_cast<std::ptrdiff_t>(lowAt),
                     begin + static_cast<std::ptrdiff_t>(highAt), depths.end());
    high = depths[highAt];
  }
  out = Put(out, low);
  out = Put(out, high);
  static constexpr unsigned char kColorSpaceAndVersion[4] = {1, 1, 5, 0};
  for (unsigned char byte : kColorSpaceAndVersion) out = Put(out, byte);
  file.Write(tail, static_cast<size_t>(out - tail));
  file.Commit();

  LogInfoWide(L"  Saved PLY with " + std::to_wstring(k) + L" Gaussians to " + outputPath);
}

}  // namespace quorvel
