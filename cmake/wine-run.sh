#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs Windows programs under Wine, in a prefix of the build's own, quietly.
#   wine-run.sh PREFIX ARCH PROGRAM [ARGS...]   run one program
#   wine-run.sh PREFIX ARCH --start             make the prefix if needed, and
#                                               start its server for a suite
#   wine-run.sh PREFIX ARCH --stop              end that server and its services
# ARCH is win32 (a 32-bit prefix, 32-bit programs) or win64 (a 64-bit
# prefix). A program that starts the prefix's server starts Wine's services
# with it, and they inherit its standard streams: whoever reads the program's
# output then waits until those services have exited, seconds after the
# program itself. A suite therefore starts one persistent server first and
# its services with their streams on /dev/null (--start), so that each
# program costs Wine's start alone, and ends them when it is done (--stop).
# Tests run in parallel, so the first ones may arrive together at a new
# prefix: one of them makes it, under a lock, and the others wait for it.
WINEPREFIX=$1
WINEARCH=$2
shift 2
export WINEPREFIX WINEARCH
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

case $WINEARCH in
  win32) loaders="/usr/lib/wine/wine wine" ;;
  win64) loaders="/usr/lib/wine/wine64 wine64 wine" ;;
  *) echo "wine-run.sh: ARCH is win32 or win64, not '$WINEARCH'" >&2; exit 2 ;;
esac
for loader in $loaders; do
  if command -v "$loader" >/dev/null 2>&1; then
    break
  fi
  loader=
done
if [ -z "$loader" ]; then
  echo "wine-run.sh: no Wine loader for $WINEARCH (tried $loaders)" >&2
  exit 2
fi
# The server that serves both kinds of prefix, named directly: Debian's
# wrapper script would add its own persistence option before ours.
server=wineserver
for candidate in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32; do
  if [ -x "$candidate" ]; then
    server=$candidate
    break
  fi
done
export WINESERVER="$server"

ready="$WINEPREFIX/.zr-prefix-ready"
make_prefix() {
  [ -f "$ready" ] && return 0
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      "$loader" wineboot -i </dev/null >/dev/null 2>&1 || true
      "$server" -w </dev/null >/dev/null 2>&1 || true
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX/.zr-prefix-lock"
}

case ${1-} in
  --start)
    make_prefix
    # A server still up for this prefix (a run that was interrupted) gives
    # way to the suite's own.
    "$server" -k </dev/null >/dev/null 2>&1
    "$server" -w </dev/null >/dev/null 2>&1
    "$server" -p </dev/null >/dev/null 2>&1 || exit 1
    # Wine's services start with this first program, detached from every
    # stream a test would wait on.
    "$loader" cmd /c exit 0 </dev/null >/dev/null 2>&1
    exit 0
    ;;
  --stop)
    [ -d "$WINEPREFIX" ] || exit 0
    "$server" -k </dev/null >/dev/null 2>&1
    "$server" -w </dev/null >/dev/null 2>&1
    exit 0
    ;;
esac
make_prefix
exec "$loader" "$@"
