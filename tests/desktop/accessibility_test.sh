#!/bin/bash
# Starts the desktop program and drives it through the accessibility bus (AT-SPI) as a screen
# reader does: the probe presses buttons and reads the modal dialogs they open.
#   accessibility_test.sh PROGRAM PROBE
set -u
program=$1
probe=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data HOME=$home
unset LANGUAGE LC_ALL LC_MESSAGES NO_AT_BRIDGE
export LANG=C.UTF-8 GTK_A11Y=atk
"$program" >"$home/out.log" 2>&1 &
pid=$!
"$probe"
status=$?
kill -TERM "$pid" 2>/dev/null
# A program left with a modal dialog open does not close on request.
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if [ "$status" -ne 0 ]; then cat "$home/out.log"; fi
exit $status
