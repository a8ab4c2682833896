#!/bin/sh
# Stand-in for the unit's /opt/verdane/power-control.sh, which halts,
# reboots or powers down the system: records each call's arguments, one line
# a call, in /var/lib/verdane/power-control.txt (tests and scripts/run-unit
# install it in the sandbox).
#
# "halt" ends the calling avDirector as the halt would: with SIGINT (its
# exit status is then 101). The caller runs this through system(), which
# ignores SIGINT until the script has returned, so the signal is sent from
# the background and repeated until the caller is gone. Only a process named
# avDirector is signalled: tests that call the script from inside their own
# process only get the record.
printf '%s\n' "$*" >> /var/lib/verdane/power-control.txt
[ "${1:-}" = halt ] || exit 0

# The caller: the first ancestor that is not a shell (system() runs "sh -c").
caller=$PPID
while [ "$caller" -gt 1 ]; do
  name=$(cat "/proc/$caller/comm" 2>/dev/null) || exit 0
  case $name in
    sh|dash|bash) caller=$(awk '/^PPid:/ { print $2 }' "/proc/$caller/status") ;;
    *) break ;;
  esac
done
[ "$name" = avDirector ] || exit 0
(
  tries=0
  while [ $tries -lt 100 ] && kill -INT "$caller" 2>/dev/null; do
    tries=$((tries + 1))
    sleep 0.1
  done
) >/dev/null 2>&1 </dev/null &
exit 0
