// FileStream: IStream and IAgileObject over a shared-read, shared-delete file handle.
#include "platform/win32/file_stream.h"

#include <atomic>
#include <mutex>

namespace quorvel::browser {

namespace {

// Serves reads from one file handle with its own position, never the handle's file pointer. It has
// two COM bases but a single count, so a reference taken through either keeps the whole object
// alive.
class FileStream final : public IStream, public IAgileObject {
 public:
  // Takes over the handle, which the destructor closes.
  FileStream(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Both bases derive from IUnknown; answering IID_IUnknown through IStream each time gives the
    // one identity pointer COM requires.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) ||
        IsEqualIID(iid, IID_ISequentialStream)) {
      *out = static_cast<IStream*>(this);
    } else if (IsEqualIID(iid, IID_IAgileObject)) {
      *out = static_cast<IAgileObject*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // The position and the read move together: a read never runs between another's seek and read.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    if (!buffer) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // The offset goes with the call in two halves: position 0x100000010 becomes Offset 0x10 and
    // OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position_);
    at.OffsetHigh = static_cast<DWORD>(position_ >> 32);
    DWORD done = 0;
    // With an OVERLAPPED, a read starting at or past the end fails with ERROR_HANDLE_EOF; that
    // counts as zero bytes read, not as a fault.
    if (!ReadFile(file_, buffer, count, &done, &at) && GetLastError() != ERROR_HANDLE_EOF) {
      if (read) *read = 0;
      return STG_E_READFAULT;
    }
    position_ += done;
    if (read) *read = done;
    // In a 100-byte file, reads of 64 give 64 with S_OK, then 36 with S_FALSE, then 0 with
    // S_FALSE.
    return done < count ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<std::int64_t>(position_);
    else if (origin == STREAM_SEEK_END) base = static_cast<std::int64_t>(size_);
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    const std::int64_t target = base + move.QuadPart;
    // Refused before position_ changes, so a failed seek leaves the stream where it was. A target
    // past the end is accepted, and the next read there returns 0 bytes.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::uint64_t>(target);
    if (now) now->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    // The flags are ignored and pwcsName stays null, so the caller has no name to free. size_ is
    // const and needs no lock.
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size_;
    stat->grfMode = STGM_READ | STGM_SHARE_DENY_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Private, so that the object ends only through Release.
  ~FileStream() { CloseHandle(file_); }

  HANDLE file_;
  const std::uint64_t size_;
  std::uint64_t position_ = 0;
  // Guards position_.
  std::mutex mutex_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

OpenedFile OpenFileStream(const std::filesystem::path& file) {
  // Without FILE_SHARE_WRITE nobody can open the file for writing meanwhile, so the size can be
  // measured once.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  // No stream owns the handle yet, so this path must close it.
  if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    CloseHandle(handle);
    return {};
  }
  const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
  // The count starts at 1, and that reference passes to the caller without an AddRef.
  return {new FileStream(handle, bytes), bytes};
}

}  // namespace quorvel::browser
