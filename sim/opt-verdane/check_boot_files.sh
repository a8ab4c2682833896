#!/bin/sh
# Stand-in for the unit's /opt/verdane/check_boot_files.sh, which checks the
# boot partition's files before a full power-off: records each call's
# arguments, one line a call, in /var/lib/verdane/check_boot_files.txt
# (tests install it in the sandbox).
printf '%s\n' "$*" >> /var/lib/verdane/check_boot_files.txt
