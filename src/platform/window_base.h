/*
 * Joins an abstract window interface to a concrete core by inheriting from both. A call made
 * through the interface reaches an override here, which hands its arguments unchanged to the core
 * function of the same name and returns that function's result. The template adds no state of its
 * own, so whatever a window remembers lives in its bases.
 */
#pragma once
// The Window operations written once for every backend. A backend's window core keeps its
// controls, timers and pop-ups and provides each operation under the same name; WindowBase turns
// those into the overrides of MainFrame or Dialog, so each backend writes no forwarding of its own.
#include "platform/toolkit.h"

namespace quorvel::toolkit {

// The inherited constructors are those of Core and pass their arguments to it alone, so Interface
// has to be default-constructible. For the Win32 core this means a window is built from the
// backend and its handler.
template <class Interface, class Core>
class WindowBase : public Interface, public Core {
 public:
  using Core::Core;

  // The Core:: prefix is needed in these overrides: without it the name would find the override
  // itself, and the call would recurse without end.
  void AddControl(const ControlSpec& def) override { Core::AddControl(def); }
  void SetText(int id, const std::wstring& text) override { Core::SetText(id, text); }
  std::wstring Text(int id) const override { return Core::Text(id); }
  void SetVisible(int id, bool visible) override { Core::SetVisible(id, visible); }
  bool IsVisible(int id) const override { return Core::IsVisible(id); }
  void SetEnabled(int id, bool enabled) override { Core::SetEnabled(id, enabled); }
  bool IsEnabled(int id) const override { return Core::IsEnabled(id); }
  void SetBounds(int id, Rect bounds) override { Core::SetBounds(id, bounds); }
  Rect Bounds(int id) const override { return Core::Bounds(id); }
  void SetChecked(int id, bool checked) override { Core::SetChecked(id, checked); }
  bool IsChecked(int id) const override { return Core::IsChecked(id); }
  void SetItems(int id, const std::vector<std::wstring>& items) override { Core::SetItems(id, items); }
  void SetSelection(int id, int index) override { Core::SetSelection(id, index); }
  int Selection(int id) const override { return Core::Selection(id); }
  void SetRange(int id, int minimum, int maximum) override { Core::SetRange(id, minimum, maximum); }
  void SetPosition(int id, int position) override { Core::SetPosition(id, position); }
  int Position(int id) const override { return Core::Position(id); }
  bool FocusInTextEntry() const override { return Core::FocusInTextEntry(); }
  void FocusWindow() override { Core::FocusWindow(); }
  void SetTitle(const std::wstring& title) override { Core::SetTitle(title); }
  Size ClientSize() const override { return Core::ClientSize(); }
  void Invalidate() override { Core::Invalidate(); }
  void StartTimer(int id, int periodMs) override { Core::StartTimer(id, periodMs); }
  void StopTimer(int id) override { Core::StopTimer(id); }
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                            MessageButtons buttons) override {
    return Core::ShowMessage(text, caption, icon, buttons);
  }
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialogOptions& options) override {
    return Core::ChooseOpenFile(options);
  }
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialogOptions& options) override {
    return Core::ChooseSaveFile(options);
  }
  // The optional is passed through as it is; a caller has to test it before use, since an empty
  // one means that no folder was chosen.
  std::optional<std::filesystem::path> ChooseFolder(const std::wstring& title) override {
    return Core::ChooseFolder(title);
  }
};

}  // namespace quorvel::toolkit
