#include "ui/work_error_text.h"

#include <cstdint>

#include "app/strings.h"

namespace quorvel {

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::wstring N(std::uint64_t value) { return std::to_wstring(value); }
std::wstring MiB(std::uint64_t bytes) { return std::to_wstring(bytes / kMiB); }

}  // namespace

std::wstring FillText(const wchar_t* format, std::initializer_list<std::wstring> args) {
  std::wstring out;
  auto next = args.begin();
  for (const wchar_t* c = format; *c != L'\0'; ++c) {
    if (c[0] == L'%' && (c[1] == L's' || c[1] == L'd') && next != args.end()) {
      out += *next++;
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

std::wstring DownloadErrorText(const DownloadError& e) {
  using C = DownloadErrorCode;
  const auto with = [](int id, std::initializer_list<std::wstring> args) {
    return FillText(GetString(id), args);
  };
  switch (e.code) {
    case C::BadUrl: return GetString(IDS_DLERR_BAD_URL);
    case C::DestinationIsFolder: return with(IDS_DLERR_DEST_FOLDER_FMT, {e.detail});
    case C::DestinationNotFile: return with(IDS_DLERR_DEST_NOT_FILE_FMT, {e.detail});
    case C::CreateFolder: return with(IDS_DLERR_CREATE_FOLDER_FMT, {e.detail});
    case C::CreateFile: return with(IDS_DLERR_CREATE_FILE_FMT, {e.detail});
    case C::WriteFile: return with(IDS_DLERR_WRITE_FILE_FMT, {e.detail});
    case C::MoveFile: return with(IDS_DLERR_MOVE_FILE_FMT, {e.detail});
    case C::AnnouncedTooLarge:
      return with(IDS_DLERR_ANNOUNCED_TOO_LARGE_FMT, {MiB(e.value), MiB(e.limit)});
    case C::DiskFull: return with(IDS_DLERR_DISK_FULL_FMT, {MiB(e.value), MiB(e.limit), e.detail});
    case C::Empty: return GetString(IDS_DLERR_EMPTY);
    case C::NotAModel: return GetString(IDS_DLERR_NOT_A_MODEL);
    case C::Checksum: return GetString(IDS_DLERR_CHECKSUM);
    case C::HttpStatus: return with(IDS_DLERR_HTTP_STATUS_FMT, {N(e.value)});
    case C::TooManyRedirects: return GetString(IDS_DLERR_TOO_MANY_REDIRECTS);
    case C::SessionFailed: return GetString(IDS_DLERR_SESSION_FAILED);
    case C::ConnectFailed: return GetString(IDS_DLERR_CONNECT_FAILED);
    case C::RequestFailed: return GetString(IDS_DLERR_REQUEST_FAILED);
    case C::HttpFailed: return GetString(IDS_DLERR_HTTP_FAILED);
    case C::NotContinuing: return GetString(IDS_DLERR_NOT_CONTINUING);
    case C::Incomplete: return with(IDS_DLERR_INCOMPLETE_FMT, {N(e.value), N(e.limit)});
    case C::EndedEarly: return with(IDS_DLERR_ENDED_EARLY_FMT, {N(e.value)});
    case C::Interrupted: return with(IDS_DLERR_INTERRUPTED_FMT, {N(e.value)});
    case C::SentMoreThanAnnounced: return with(IDS_DLERR_SENT_MORE_FMT, {N(e.limit)});
    case C::LargerThanLimit: return with(IDS_DLERR_LARGER_THAN_LIMIT_FMT, {MiB(e.limit)});
    case C::Stalled: return GetString(IDS_DL_STALLED);
    case C::Cancelled: return GetString(IDS_DL_CANCELLED);
    case C::Internal:
      return e.detail.empty() ? std::wstring(GetString(IDS_DLERR_INTERNAL))
                              : with(IDS_DLERR_INTERNAL_FMT, {e.detail});
  }
  return GetString(IDS_DLERR_INTERNAL);
}

}  // namespace quorvel
