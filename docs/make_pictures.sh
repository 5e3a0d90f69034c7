#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the README's pictures from the bundled sample with the built
# tool: docs/sample.png (the source's low four bits, stretched from 0-15) and
# docs/sample-polar.png (the result, stretched from 0-60). Needs ImageMagick.
#
# usage: docs/make_pictures.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(cd "${1:-$root/build}" && pwd)/cart2polar"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cp "$root/examples/sample.raw" "$scratch/sample.raw"
(cd "$scratch" && "$tool" sample.raw >/dev/null)
test -s "$scratch/sample.OUT"

# -strip keeps the files free of dates, so the same sample gives the same bytes.
convert -size 256x256 -depth 8 "gray:$scratch/sample.raw" \
  -fx 'mod(round(u*255),16)*17/255' -strip "$root/docs/sample.png"
convert -size 256x256 -depth 8 "gray:$scratch/sample.OUT" \
  -evaluate multiply 4.25 -strip "$root/docs/sample-polar.png"
echo "wrote docs/sample.png and docs/sample-polar.png"
