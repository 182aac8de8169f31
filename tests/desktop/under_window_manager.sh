#!/bin/bash
# Runs a command on the X server of $DISPLAY with a window manager (Openbox) managing the
# windows, as on a desktop: frames, placement, focus, full screen.
set -u
# Without the desktop's autostart programs: only the window manager itself.
log=$(mktemp)
openbox --sm-disable --startup /bin/true >"$log" 2>&1 &
wm=$!
# A loaded machine may take a while.
for _ in $(seq 1 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "the window manager did not start"; cat "$log"; kill "$wm" 2>/dev/null; rm -f "$log"; exit 1
fi
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -f "$log"
exit $status
