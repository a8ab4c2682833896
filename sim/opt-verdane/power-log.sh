#!/bin/sh
# Stand-in for the unit's /opt/verdane/power-log.sh: records each call's
# arguments, one line a call, in /var/lib/verdane/power-log.txt (tests and
# scripts/run-unit install it in the sandbox).
printf '%s\n' "$*" >> /var/lib/verdane/power-log.txt
