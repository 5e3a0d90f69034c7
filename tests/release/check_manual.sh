#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page as man shows it: groff finds nothing to warn about, man
# renders its sections, and whatis and apropos show its one-line summary (its
# version and date: tests/check_release.cmake).
#
#   check_manual.sh PAGE
set -euo pipefail
page="$1"
for tool in groff man lexgrog; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool (Debian: groff-base, man-db)"; exit 77; }
done
warnings="$(groff -man -ww -z "$page" 2>&1)"
[ -z "$warnings" ] || { echo "groff warns about $page:"; echo "$warnings"; exit 1; }
grep -q "EXIT STATUS" <<<"$(MANWIDTH=80 man -l "$page")" || { echo "man -l $page shows no EXIT STATUS"; exit 1; }
whatis="$(lexgrog "$page")"
echo "$whatis"
grep -qF '"cart2polar - convert a raw 256x256 texture into a polar lookup table"' <<<"$whatis"
