#!/bin/sh
# Runs a Windows program under Wine in the given prefix, quietly:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# Tests run in parallel, so the first ones may arrive together at a new
# prefix: one of them makes it, under a lock, and waits until Wine has
# finished writing it; the others wait for the mark it leaves. A program
# run in a prefix that is still being made would see Wine update it and
# say so on its standard error.
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
ready="$WINEPREFIX/.zr-prefix-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX/.zr-prefix-lock"
fi
exec wine "$@"
