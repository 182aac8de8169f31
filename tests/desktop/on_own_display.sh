#!/bin/bash
# Runs a command on an X server of its own: Xvfb picks a free display number itself and names
# it once it is ready, so tests started at the same moment never race for one number (as
# `xvfb-run -a`, which guesses a number first, does under a parallel ctest).
#   on_own_display.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
set -u
screen=$1
shift
dir=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 600); do  # a loaded machine may take a while
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start"; cat "$dir/xvfb.log"
  kill "$xvfb" 2>/dev/null; rm -rf "$dir"; exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit $status
