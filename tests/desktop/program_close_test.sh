#!/bin/bash
# Starts the desktop program on the X server of $DISPLAY, waits for its window, asks it to close
# with SIGTERM and checks that it ended normally with its settings written.
set -u
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data HOME=$home
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
"$program" >"$home/out.log" 2>&1 &
pid=$!
# A window that goes away while the tree is read fails that one query (the program and the
# window manager make short-lived windows while starting), so only a found window counts.
shown=0
for _ in $(seq 1 600); do  # a loaded machine may take a while
  if xwininfo -root -tree 2>/dev/null | grep -q '"Quorvel": ('; then shown=1; break; fi
  sleep 0.1
done
if [ "$shown" -ne 1 ]; then
  echo "no Quorvel window appeared"; cat "$home/out.log"; kill "$pid"; exit 1
fi
kill -TERM "$pid"
status=0
for _ in $(seq 1 600); do  # a loaded machine may take a while
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then echo "the program did not end"; kill -KILL "$pid"; exit 1; fi
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then echo "exit status $status"; cat "$home/out.log"; exit 1; fi
if [ ! -s "$home/config/Quorvel/settings.json" ]; then echo "settings were not written"; exit 1; fi
echo "ok"
