#pragma once
// The external display: the viewer moved onto another monitor in a borderless window, and the
// remote pad in the main window that steers it; ViewerController owns both.
#include <memory>
#include <vector>

#include "platform/browser.h"
#include "platform/toolkit.h"

namespace quorvel {

class ViewerController;
class WebViewBridge;

struct ExternalDisplay {
  // Created on first use, then kept (hidden while unused).
  std::unique_ptr<browser::ExternalWindow> window;
  // A view is shown in the window.
  bool active = false;
};

// The monitor to show the viewer on, as an index into `monitors`: any monitor but `current`;
// with a preferred size (both sides at least 1) and several candidates, the one whose current
// mode is nearest to it (the earlier on ties). -1 when there is none.
int PickExternalMonitor(const std::vector<browser::Monitor>& monitors, int current,
                        toolkit::Size preferred);

// Shows `view` full-screen on an external monitor when `wantExternal` and one can be used, and
// returns true; otherwise keeps (or brings back) the view in the main frame at `viewerRect` and
// returns false.
bool UpdateExternalDisplay(ExternalDisplay& record, browser::Host* host, toolkit::MainFrame& frame,
                           WebViewBridge& view, toolkit::Rect viewerRect, bool wantExternal,
                           toolkit::Size preferred);

// Forwards the remote pad's drags and wheel turns to the active view.
class RemotePadInput : public browser::PadEvents {
 public:
  explicit RemotePadInput(ViewerController& viewer) : viewer_(viewer) {}
  void OnPadButtonDown(Button button, double x, double y) override;
  void OnPadDrag(Button button, double x, double y) override;
  void OnPadButtonUp() override;
  void OnPadWheel(int delta) override;

 private:
  ViewerController& viewer_;
};

}  // namespace quorvel
