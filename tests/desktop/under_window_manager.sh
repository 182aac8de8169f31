#!/bin/bash
# Runs a command on the X server of $DISPLAY with a window manager (Openbox) managing the
# windows, as on a desktop: frames, placement, focus, full screen.
set -u
log=$(mktemp)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# Without the desktop's autostart programs: only the window manager itself. On a machine busy
# with many X servers Openbox has now and then failed to reach a server that was ready; it is
# started again then (three tries).
for _ in 1 2 3; do
  openbox --sm-disable --startup /bin/true >"$log" 2>&1 &
  wm=$!
  for _ in $(seq 1 600); do  # a loaded machine may take a while
    wm_running && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  wm_running && break
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  sleep 1
done
if ! wm_running; then
  echo "the window manager did not start"; cat "$log"; rm -f "$log"; exit 1
fi
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -f "$log"
exit $status
