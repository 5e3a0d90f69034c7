#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build whose command is fully static makes no Debian package: cpack -G DEB
# stops and says how to configure the package build.
#
#   check_static_deb_refused.sh CPACK BUILD WORK
set -euo pipefail
cpack="$1" build="$2" work="$3"
rm -rf "$work" && mkdir -p "$work"
if "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  echo "cpack -G DEB packaged a fully static command"
  exit 1
fi
grep -q "need a dynamically linked command" "$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
