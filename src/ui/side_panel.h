#pragma once
// SidePanel: the controls at the left of the main frame. It owns their creation, their layout
// (top to bottom, with a vertical scroll bar when they do not fit), the scroll position, whether
// the panel is hidden, and which controls show: the download's while one runs, the viewer's
// while a splat file is shown. It reads the settings for the controls' first states. It calls
// the main frame for the panel's controls, and everything else only through Links. It takes
// the frame's size, the panel's wheel and scroll bar, and the parts' requests to lay out again.
#include <functional>

#include "app/settings.h"
#include "platform/toolkit.h"

namespace quorvel {

class SidePanel {
 public:
  // Width of the panel in pixels; the viewer area takes the rest of the client area.
  static constexpr int kWidth = 290;

  // What the panel may use besides its own state.
  struct Links {
    toolkit::MainFrame& frame;
    const AppSettings& settings;
    // A splat file is shown: the viewer's controls are in the panel.
    std::function<bool()> viewerActive;
    // The Swap button carries its check mark (the active view's eyes are swapped).
    std::function<bool()> swapChecked;
    // A model download runs: its button ("Cancel") and progress stay in view.
    std::function<bool()> downloadRunning;
    // The last generation's output is offered by Show in Folder.
    std::function<bool()> showInFolder;
    // The Generate button follows the model's state.
    std::function<void()> refreshGenerateButton;
    // The focus and depth labels follow their sliders.
    std::function<void()> updateSliderLabels;
  };

  explicit SidePanel(Links links);
  SidePanel(const SidePanel&) = delete;
  SidePanel& operator=(const SidePanel&) = delete;

  // Adds every control of the panel to the frame, in their first states.
  void CreateControls();
  // Places the controls for the panel's width and the scroll position.
  void Layout();
  // The client area's new height: the panel's bounds (or its hiding), then the layout.
  void Resize(int height);
  void SetHidden(bool hidden) { hidden_ = hidden; }
  bool Hidden() const { return hidden_; }
  // The model's name, the download button and progress, then the Generate button.
  void RefreshModelState();
  // The viewer's controls while a splat file is shown, and the Swap button's check mark.
  void RefreshViewerControls();
  // The scroll bar's codes and the wheel's delta (120 a notch) move the content by 40 pixels a
  // line or notch, a page, or to the thumb.
  void Scroll(toolkit::ScrollCode code, int thumbPosition);
  void OnWheel(int delta);
  // How far the content is scrolled up, in pixels.
  int ScrollY() const { return scrollY_; }

 private:
  void CreateModelControls();
  void CreateViewerControls();

  Links links_;
  bool hidden_ = false;
  int scrollY_ = 0;
};

}  // namespace quorvel
