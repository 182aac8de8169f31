#!/bin/bash
# Runs a command in a network namespace of its own with only the loopback interface up, so that
# a test can listen on a fixed port that another program of the machine may hold.
#   in_own_network.sh COMMAND [ARG...]
exec unshare -rn /bin/bash -c 'ip link set lo up && exec "$@"' in_own_network "$@"
