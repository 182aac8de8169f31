#include "pipeline/ply_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "pipeline/conversion_error.h"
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

// The Gaussians to write, in order: the decimation's index list, or without one all of them.
struct Rows {
  const int32_t* indices = nullptr;  // null: record k is Gaussian k
  size_t count = 0;
  size_t operator[](size_t k) const { return indices ? static_cast<size_t>(indices[k]) : k; }
  size_t size() const { return count; }
};

// Encodes the vertex records [begin, end) of rows into out.
void EncodeRecords(const GaussianSet& set, const Rows& rows, size_t begin, size_t end,
                   unsigned char* out) {
  const float* means = set.means.data.data();
  const float* scales = set.scales.data.data();
  const float* rotations = set.rotations.data.data();
  const float* colors = set.colors.data.data();
  for (size_t k = begin; k < end; ++k) {
    const size_t j = rows[k];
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

// The 10th and 90th percentile of the disparities 1 / z of the written Gaussians in front of
// the camera (z > 1e-6), as a full ascending sort would place them; 0 and 1 when there are none.
struct DisparityRange {
  float low = 0.0f;
  float high = 1.0f;
};

// Where the value of 0-based rank `rank` falls in a histogram: its bucket, and its rank there.
std::pair<uint32_t, size_t> Locate(const std::vector<uint32_t>& histogram, size_t rank) {
  size_t below = 0;
  uint32_t bucket = 0;
  while (below + histogram[bucket] <= rank) below += histogram[bucket++];
  return {bucket, rank - below};
}

DisparityRange SelectDisparityRange(const GaussianSet& set, const Rows& rows) {
  const float* means = set.means.data.data();
  std::vector<uint32_t> keys(rows.size());
  size_t n = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const float z = means[rows[k] * 3 + 2];
    keys[n] = std::bit_cast<uint32_t>(1.0f / z);
    n += z > 1e-6f ? 1 : 0;
  }
  if (n == 0) return {};
  const float count = static_cast<float>(n);
  const size_t last = n - 1;
  const size_t lowAt = std::min(last, static_cast<size_t>(count * 0.1f));
  const size_t highAt = std::max(lowAt, std::min(last, static_cast<size_t>(count * 0.9f)));

  // The disparities are positive or +0 (z = +inf), and such floats are ordered as their bit
  // patterns: a histogram of the upper 16 bits finds the bucket of each rank, a second one of
  // the lower 16 bits inside that bucket the exact value.
  std::vector<uint32_t> upper(size_t{1} << 16);
  for (size_t i = 0; i < n; ++i) ++upper[keys[i] >> 16];
  const auto [lowBucket, lowRank] = Locate(upper, lowAt);
  const auto [highBucket, highRank] = Locate(upper, highAt);
  std::vector<uint32_t> lowerOfLow(size_t{1} << 16), lowerOfHigh(size_t{1} << 16);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t key = keys[i];
    if (key >> 16 == lowBucket) ++lowerOfLow[key & 0xFFFFu];
    if (key >> 16 == highBucket) ++lowerOfHigh[key & 0xFFFFu];
  }
  const uint32_t lowBits = lowBucket << 16 | Locate(lowerOfLow, lowRank).first;
  const uint32_t highBits = highBucket << 16 | Locate(lowerOfHigh, highRank).first;
  return {std::bit_cast<float>(lowBits), std::bit_cast<float>(highBits)};
}

// Records per block: two blocks are held at a time (about 7 MiB each); encoder threads take
// chunks of a block from a shared counter.
constexpr size_t kPerBlock = size_t{1} << 17;
constexpr size_t kPerChunk = 4096;
constexpr size_t kChunksPerBlock = kPerBlock / kPerChunk;
constexpr size_t kBlocksHeld = 2;

// Encodes the records block by block on one set of encoder threads for the whole file, while
// the calling thread writes the finished blocks in order (and helps encode the block it waits
// for). The disparity range is selected meanwhile by the first thread that finds no encoding
// work it could do at once. Every record depends only on its Gaussian, so the bytes are the
// same for any thread count.
class RecordEncoder {
 public:
  RecordEncoder(const GaussianSet& set, const Rows& rows, unsigned threads)
      : set_(set),
        rows_(rows),
        chunks_((rows.size() + kPerChunk - 1) / kPerChunk),
        blocks_((rows.size() + kPerBlock - 1) / kPerBlock),
        done_(blocks_, 0) {
    // Left uninitialised: the encoders fill them, and touch their pages first in parallel.
    const size_t bufferBytes = std::min(rows.size(), kPerBlock) * kRecordBytes;
    for (auto& b : buffers_) b.reset(new unsigned char[bufferBytes]);
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // The calling thread is one of them; more workers than chunks would have nothing to do.
    const size_t workers = std::min<size_t>(threads - 1, chunks_ > 0 ? chunks_ - 1 : 0);
    workers_.reserve(workers);
    for (size_t t = 0; t < workers; ++t) {
      try {
        workers_.emplace_back(&RecordEncoder::Work, this);
      } catch (const std::system_error&) {
        break;  // no more threads: the others and the calling thread do the rest
      }
    }
  }

  ~RecordEncoder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    bufferFree_.notify_all();
    for (auto& t : workers_) t.join();
  }

  RecordEncoder(const RecordEncoder&) = delete;
  RecordEncoder& operator=(const RecordEncoder&) = delete;

  // Hands every finished block to write(data, size), in order; returns the disparity range.
  template <typename Write>
  DisparityRange Run(Write&& write) {
    for (size_t block = 0; block < blocks_; ++block) {
      const size_t endChunk = std::min(chunks_, (block + 1) * kChunksPerBlock);
      for (size_t c = next_.load(); c < endChunk;) {
        if (next_.compare_exchange_weak(c, c + 1)) {
          Encode(c);
          c = next_.load();
        }
      }
      {
        std::unique_lock<std::mutex> lock(mutex_);
        progress_.wait(lock, [&] { return done_[block] == ChunksIn(block); });
      }
      const size_t begin = block * kPerBlock;
      write(buffers_[block % kBlocksHeld].get(),
            (std::min(rows_.size(), begin + kPerBlock) - begin) * kRecordBytes);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = block + 1;
      }
      bufferFree_.notify_all();
    }
    SelectUnlessClaimed();
    std::unique_lock<std::mutex> lock(mutex_);
    progress_.wait(lock, [&] { return selected_; });
    if (selectionError_) std::rethrow_exception(selectionError_);
    return range_;
  }

 private:
  size_t ChunksIn(size_t block) const {
    return std::min(chunks_, (block + 1) * kChunksPerBlock) - block * kChunksPerBlock;
  }

  // Encodes chunk c into its block's buffer, which must be free.
  void Encode(size_t c) {
    const size_t block = c / kChunksPerBlock;
    const size_t begin = c * kPerChunk;
    const size_t end = std::min(rows_.size(), begin + kPerChunk);
    unsigned char* out =
        buffers_[block % kBlocksHeld].get() + (begin - block * kPerBlock) * kRecordBytes;
    EncodeRecords(set_, rows_, begin, end, out);
    bool finished = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished = ++done_[block] == ChunksIn(block);
    }
    if (finished) progress_.notify_all();
  }

  void Work() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_) return;
        const size_t peek = next_.load();
        if (peek >= chunks_) break;
        // The next chunk would have to wait for its buffer: select the range meanwhile, before
        // holding a chunk that the writer may soon need.
        if (peek / kChunksPerBlock >= written_ + kBlocksHeld && !selectionClaimed_) {
          selectionClaimed_ = true;
          lock.unlock();
          Select();
        }
      }
      const size_t c = next_.fetch_add(1);
      if (c >= chunks_) break;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        bufferFree_.wait(lock,
                         [&] { return stop_ || c / kChunksPerBlock < written_ + kBlocksHeld; });
        if (stop_) return;
      }
      Encode(c);
    }
    SelectUnlessClaimed();
  }

  void SelectUnlessClaimed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (selectionClaimed_) return;
      selectionClaimed_ = true;
    }
    Select();
  }

  void Select() {
    DisparityRange range;
    std::exception_ptr error;
    try {
      range = SelectDisparityRange(set_, rows_);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      range_ = range;
      selectionError_ = error;
      selected_ = true;
    }
    progress_.notify_all();
  }

  const GaussianSet& set_;
  const Rows rows_;
  const size_t chunks_;
  const size_t blocks_;
  std::unique_ptr<unsigned char[]> buffers_[kBlocksHeld];
  std::atomic<size_t> next_{0};  // next chunk to encode

  std::mutex mutex_;  // guards everything below
  std::condition_variable progress_;    // a block finished, or the range was selected
  std::condition_variable bufferFree_;  // a block was written, or stop_
  std::vector<size_t> done_;            // chunks finished per block
  size_t written_ = 0;                  // blocks written
  bool stop_ = false;
  bool selectionClaimed_ = false;
  bool selected_ = false;
  DisparityRange range_;
  std::exception_ptr selectionError_;

  std::vector<std::thread> workers_;  // last: they start once everything above exists
};

// Writes a complete file at a temporary name and renames it into place, so that a failed write
// never leaves a partial file at the target.
class AtomicFile {
 public:
  explicit AtomicFile(const std::filesystem::path& target)
      : target_(target), temp_(TemporarySibling(target, ".ply-")) {
    file_.reset(OpenFile(WideFromPath(temp_), "wb"));
    if (!file_) throw CannotOpen(std::error_code(errno, std::generic_category()));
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
      const int reason = errno;
      std::filesystem::remove(temp_, error);
      throw WriteFailed(reason);
    }
    // One rename over the old file: the path never names nothing, so a kill at any moment or
    // a second writer finds the old file or the new one. A folder, device, FIFO or socket
    // there is refused.
    error = ReplaceFile(temp_, target_, Replacement::InOneStep);
    if (error) {
      std::error_code ignored;
      std::filesystem::remove(temp_, ignored);
      throw CannotOpen(error);
    }
  }

 private:
  [[noreturn]] void Fail() { throw WriteFailed(errno); }
  // The path the user named and the system's reason (a full disk, a quota, an I/O error).
  ConversionFailure WriteFailed(int reason) const {
    return ConversionFailure(
        ConversionErrorCode::WriteOutput, {}, {},
        WideFromPath(target_) + L": " +
            WideFromUtf8(std::error_code(reason, std::generic_category()).message()));
  }
  ConversionFailure CannotOpen(const std::error_code& reason) const {
    return ConversionFailure(ConversionErrorCode::OpenOutput, {}, {},
                             WideFromPath(target_) + L": " + WideFromUtf8(reason.message()));
  }

  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFile file_;
};

// Every container must hold count rows, or the writer would read past its end.
void RequireConsistent(const GaussianSet& set) {
  const size_t n = static_cast<size_t>(std::max(set.count, 0));
  if (set.means.data.size() < n * 3 || set.scales.data.size() < n * 3 ||
      set.rotations.data.size() < n * 4 || set.colors.data.size() < n * 3 ||
      set.opacities.size() < n) {
    throw ConversionFailure(ConversionErrorCode::FewerRows);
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
              int32_t width, int32_t height, float keepRatio, unsigned threads,
              const Cancellation* cancel) {
  // Without decimation the index list would be 0 .. N - 1: the rows are taken in order instead.
  std::vector<int32_t> kept;
  Rows rows;
  if (keepRatio < 1.0f) {
    kept = SelectDecimation(set, keepRatio);
    rows = {kept.data(), kept.size()};
  } else {
    RequireConsistent(set);
    rows = {nullptr, static_cast<size_t>(std::max(set.count, 0))};
  }
  const size_t k = rows.size();

  AtomicFile file(PathFromWide(outputPath));
  const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                             std::to_string(k) + "\n" + kHeaderTail;
  file.Write(header.data(), header.size());

  DisparityRange disparity;
  {
    RecordEncoder encoder(set, rows, threads);
    disparity = encoder.Run([&file, cancel](const void* data, size_t size) {
      ThrowIfCancelled(cancel);
      file.Write(data, size);
    });
  }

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
  out = Put(out, disparity.low);
  out = Put(out, disparity.high);
  static constexpr unsigned char kColorSpaceAndVersion[4] = {1, 1, 5, 0};
  for (unsigned char byte : kColorSpaceAndVersion) out = Put(out, byte);
  file.Write(tail, static_cast<size_t>(out - tail));
  ThrowIfCancelled(cancel);  // the last moment at which the old file stays as it was
  file.Commit();

  LogInfoWide(L"  Saved PLY with " + std::to_wstring(k) + L" Gaussians to " + outputPath);
}

}  // namespace quorvel
