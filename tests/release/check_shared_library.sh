#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared remap library and the command that loads it:
#   exports   the library's SONAME is libcart2polar_remap.so.MAJOR, and only
#             the public API leaves it;
#   run-path  installed, the command carries a run path to the prefix's
#             library folder where the dynamic linker does not look
#             (/usr/local and the like), and none in /usr.
#
#   check_shared_library.sh exports LIBRARY MAJOR
#   check_shared_library.sh run-path CMAKE BUILD PREFIX WORK
set -euo pipefail
case "$1" in
exports)
  library="$2" major="$3"
  soname="$(readelf -d "$library" | grep SONAME)"
  echo "$soname"
  grep -qF "[libcart2polar_remap.so.$major]" <<<"$soname"
  exported="$(nm -D --defined-only -C "$library" | cut -d' ' -f3-)"
  echo "$exported"
  [ "$(wc -l <<<"$exported")" -eq 1 ] && [[ "$exported" == "cart2polar::remap_to_polar("* ]]
  ;;
run-path)
  cmake="$2" build="$3" prefix="$4" work="$5"
  rm -rf "$work" && mkdir -p "$work"
  DESTDIR="$work/root" "$cmake" --install "$build" >/dev/null
  run_path="$(readelf -d "$work/root$prefix/bin/cart2polar" | { grep -E 'RUNPATH|RPATH' || true; })"
  echo "${run_path:-no run path}"
  if [ "$prefix" = /usr ]; then
    [ -z "$run_path" ] || { echo "a run path for a system install"; exit 1; }
  else
    grep -qF '[$ORIGIN/../lib]' <<<"$run_path" || { echo "run path not \$ORIGIN/../lib for $prefix"; exit 1; }
  fi
  ;;
*)
  echo "usage: $0 exports|run-path ..." >&2
  exit 2
  ;;
esac
