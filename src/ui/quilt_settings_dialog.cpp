// The Quilt Settings dialog.
#include "ui/quilt_settings_dialog.h"

#include <optional>
#include <string>

#include "app/strings.h"

namespace quorvel {

namespace {

using toolkit::ControlKind;
using toolkit::FontRole;

constexpr int kDialogId = 5003;
constexpr int kXLabel = 1130;
constexpr int kXEdit = 1131;
constexpr int kYLabel = 1133;
constexpr int kYEdit = 1134;
constexpr int kDefault = 1136;
constexpr int kOk = 1;
constexpr int kCancel = 2;

toolkit::DialogControl Control(int id, ControlKind kind, std::wstring text, toolkit::Rect units) {
  return {{id, kind, std::move(text), FontRole::Normal, true, false}, units};
}

// An unsigned decimal number of at most nine digits.
std::optional<int> ReadCount(const std::wstring& text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (wchar_t c : text) {
    // Signs, spaces and digits of other scripts are refused too. For "10" the value goes 1, then
    // 10; leading zeros are accepted, so "007" is 7.
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// Handles one run of the dialog. It keeps references to the settings and the save function, so
// both must outlive it; RunQuiltSettingsDialog ensures this by keeping the object on its stack for
// the length of the modal run.
class QuiltSettingsDialog : public toolkit::WindowHandler {
 public:
  QuiltSettingsDialog(AppSettings& settings, const std::function<void()>& save)
      : settings_(settings), save_(save) {}

  int Run(toolkit::Ui& ui, toolkit::Window& owner) {
    dialog_ = ui.CreateDialog(QuiltSettingsTemplate(), &owner, *this);
    // A dialog that could not be created counts as cancelled, so the caller sees unchanged
    // settings.
    if (!dialog_) return toolkit::kDialogCancel;
    // The stored counts are shown as they are; the range is checked on OK alone.
    dialog_->SetText(kXEdit, std::to_wstring(static_cast<unsigned>(settings_.lkgTilesX)));
    dialog_->SetText(kYEdit, std::to_wstring(static_cast<unsigned>(settings_.lkgTilesY)));
    return dialog_->RunModal();
  }

  void OnCommand(int id, toolkit::Notify) override {
    switch (id) {
      case kOk: {
        const auto x = ReadCount(dialog_->Text(kXEdit));
        const auto y = ReadCount(dialog_->Text(kYEdit));
        auto inRange = [](const std::optional<int>& v) { return v && *v >= 3 && *v <= 10; };
        // Both counts are checked before either is stored, so the settings never get one new and
        // one old value. With 3 and 10 the dialog closes; with 2 or 11, or an empty field, the
        // message appears and the dialog stays open with the typed text.
        if (inRange(x) && inRange(y)) {
          settings_.lkgTilesX = *x;
          settings_.lkgTilesY = *y;
          // Called after both counts are stored, so that a save writes the new ones. An empty
          // function is skipped.
          if (save_) save_();
          dialog_->EndModal(toolkit::kDialogOk);
        } else {
          dialog_->ShowMessage(GetString(IDS_QUILT_RANGE_ERROR), GetString(IDS_QUILT_TITLE),
                               toolkit::MessageIcon::Warning, toolkit::MessageButtons::Ok);
        }
        break;
      }
      case kCancel: dialog_->EndModal(toolkit::kDialogCancel); break;
      // Fills the fields with 7 by 6 but stores nothing; OK is still needed, and Cancel still
      // drops it.
      case kDefault:
        dialog_->SetText(kXEdit, L"7");
        dialog_->SetText(kYEdit, L"6");
        break;
      default: break;
    }
  }

 private:
  AppSettings& settings_;
  const std::function<void()>& save_;
  // Null until Run creates the dialog; OnCommand relies on it.
  std::unique_ptr<toolkit::Dialog> dialog_;
};

}  // namespace

toolkit::DialogTemplate QuiltSettingsTemplate() {
  toolkit::DialogTemplate t;
  t.id = kDialogId;
  t.title = GetString(IDS_QUILT_TITLE);
  // The right margin equals the left one: the Cancel button ends at 145 + 45 = 190, leaving 10 of
  // the 200 units.
  t.units = {200, 95};
  t.controls = {
      Control(kXLabel, ControlKind::Label, GetString(IDS_QUILT_X), {10, 14, 80, 8}),
      Control(kXEdit, ControlKind::DigitsEdit, L"", {95, 12, 40, 14}),
      Control(kYLabel, ControlKind::Label, GetString(IDS_QUILT_Y), {10, 34, 80, 8}),
      Control(kYEdit, ControlKind::DigitsEdit, L"", {95, 32, 40, 14}),
      // Wide enough for the longer of the two languages' texts at the dialog's font.
      Control(kDefault, ControlKind::Button, GetString(IDS_QUILT_DEFAULT), {10, 70, 72, 14}),
      Control(kOk, ControlKind::DefaultButton, L"OK", {95, 70, 45, 14}),
      Control(kCancel, ControlKind::Button, L"Cancel", {145, 70, 45, 14}),
  };
  return t;
}

int RunQuiltSettingsDialog(toolkit::Ui& ui, toolkit::Window& owner, AppSettings& settings,
                           const std::function<void()>& save) {
  QuiltSettingsDialog dialog(settings, save);
  return dialog.Run(ui, owner);
}

}  // namespace quorvel
