// The external display and the remote pad.
#include "ui/external_display.h"

#include "ui/viewer_controller.h"
#include "web/web_view_bridge.h"

namespace quorvel {

// A `current` of -1 matches no index, so every monitor is then a candidate.
int PickExternalMonitor(const std::vector<browser::Monitor>& monitors, int current,
                        toolkit::Size preferred) {
  std::vector<int> candidates;
  for (int i = 0; i < static_cast<int>(monitors.size()); ++i) {
    if (i != current) candidates.push_back(i);
  }
  if (candidates.empty()) return -1;
  if (candidates.size() == 1 || preferred.width < 1 || preferred.height < 1) return candidates[0];
  int best = -1;
  double bestDistance = 0;
  for (int i : candidates) {
    const toolkit::Size mode = monitors[static_cast<std::size_t>(i)].mode;
    if (mode.width <= 0 || mode.height <= 0) continue;
    // Squared distance in doubles. For a preferred 1920 x 1080, both 2560 x 1440 and 1280 x 720
    // give 360² + 640² = 539200, and the strict comparison below keeps the earlier one.
    const double dh = static_cast<double>(mode.height) - preferred.height;
    const double dw = static_cast<double>(mode.width) - preferred.width;
    const double distance = dh * dh + dw * dw;
    if (best < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  // Reached without a best when every candidate reported an empty mode; the first one is used
  // then.
  return best >= 0 ? best : candidates[0];
}

// Without a host, another monitor or an external window, a wanted external display falls through
// to the main frame path, so the result tells where the view really is.
bool UpdateExternalDisplay(ExternalDisplay& record, browser::Host* host, toolkit::MainFrame& frame,
                           WebViewBridge& view, toolkit::Rect viewerRect, bool wantExternal,
                           toolkit::Size preferred) {
  if (wantExternal && host) {
    const std::vector<browser::Monitor> monitors = host->Monitors();
    const int chosen = PickExternalMonitor(monitors, host->MonitorOf(frame), preferred);
    // The window is created only once a monitor has been found, and later calls reuse it.
    if (!record.window && chosen >= 0) record.window = host->CreateExternalWindow(frame);
    if (chosen >= 0 && record.window) {
      const toolkit::Rect area = monitors[static_cast<std::size_t>(chosen)].bounds;
      record.window->ShowOver(area);
      if (view.ExternalParent() != record.window.get()) view.SetExternalParent(record.window.get());
      // The bounds are relative to the external window, so the monitor's own position is left out.
      view.SetBounds({0, 0, area.width, area.height});
      view.SetVisible(true);
      record.active = true;
      return true;
    }
  }
  // The view shown now belongs in the main frame, also when another view was the one moved
  // out before.
  if (view.ExternalParent() != nullptr) view.SetExternalParent(nullptr);
  view.SetBounds(viewerRect);
  if (!record.active) return false;
  if (record.window) record.window->Hide();
  record.active = false;
  return false;
}

// The last argument is true for the press that begins a drag and false for the moves in OnPadDrag.
// Any button but the left one pans.
void RemotePadInput::OnPadButtonDown(Button button, double x, double y) {
  WebViewBridge& view = viewer_.ActiveView();
  if (button == Button::Left) {
    view.SendRotateDrag(x, y, true);
  } else {
    view.SendPanDrag(x, y, true);
  }
}

void RemotePadInput::OnPadDrag(Button button, double x, double y) {
  WebViewBridge& view = viewer_.ActiveView();
  if (button == Button::Left) {
    view.SendRotateDrag(x, y, false);
  } else {
    view.SendPanDrag(x, y, false);
  }
}

// The release does not say which button it was, so a pan end is sent after a rotation too.
void RemotePadInput::OnPadButtonUp() {
  WebViewBridge& view = viewer_.ActiveView();
  if (view.ready) view.SendPanEnd();
}

// The sign is reversed for the view: a delta of 120 is sent as -120.
void RemotePadInput::OnPadWheel(int delta) { viewer_.ActiveView().SendWheelZoom(-delta); }

}  // namespace quorvel
