#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tar package's documents (the install component cart2polar_archive):
# the licence and the change log as they are, where CMAKE_INSTALL_DOCDIR
# says and nowhere else.
#
#   check_archive_documents.sh CMAKE BUILD WORK DOCDIR SOURCE
set -euo pipefail
cmake="$1" build="$2" work="$3" docdir="$4" source="$5"
rm -rf "$work" && mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/prefix" --component cart2polar_archive >/dev/null
cmp "$source/LICENSE" "$work/prefix/$docdir/LICENSE"
cmp "$source/CHANGELOG.md" "$work/prefix/$docdir/CHANGELOG.md"
others="$(cd "$work/prefix" && find . -type f ! -path "./$docdir/*")"
[ -z "$others" ] || { echo "documents outside $docdir:"; echo "$others"; exit 1; }
