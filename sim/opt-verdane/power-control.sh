#!/bin/sh
# Stand-in for the unit's /opt/verdane/power-control.sh, which halts or
# powers down the system: records each call's arguments, one line a call, in
# /var/lib/verdane/power-control.txt, and changes nothing (tests and
# scripts/run-unit install it in the sandbox).
printf '%s\n' "$*" >> /var/lib/verdane/power-control.txt
