#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the README's pictures with the built tool and the tunnel example:
#   docs/sample.png        the bundled sample, labelled, with four rays and a circle
#   docs/sample-polar.png  its polar table, labelled, with the same marks
#   docs/tunnel.gif        the tunnel effect of examples/tunnel.cpp, animated
# The marks are drawn into a texture of their own, which the tool converts
# like the sample, so the right-hand picture shows where the tool puts them.
# Needs ImageMagick and the DejaVu fonts; -strip keeps dates out, so the same
# build and ImageMagick give the same bytes.
#
# usage: scripts/make_pictures.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# The marks: rays from the centre (column 128, row 128) at angle steps 0, 64,
# 128 and 192, and a circle of radius 64, three texels wide, all at 255.
convert -size 256x256 xc:black +antialias -fill none -stroke white -strokewidth 3 \
  -draw 'line 128,128 255,128' -draw 'line 128,128 128,255' \
  -draw 'line 128,128 0,128' -draw 'line 128,128 128,0' \
  -draw 'circle 128,128 192,128' -depth 8 gray:marks.raw
cp "$root/examples/sample.raw" sample.raw
"$build/cart2polar" sample.raw >/dev/null
"$build/cart2polar" marks.raw >/dev/null
test -s sample.OUT && test -s marks.OUT

# A picture of a texture with its marks in red, twice the size. $1: the
# texture, $2: how to stretch its values to 0-255, $3: the marks, $4: out.
picture() {
  convert -size 256x256 -depth 8 "gray:$1" $2 -colorspace sRGB -type TrueColor \
    \( -size 256x256 -depth 8 "gray:$3" -threshold 10% -transparent black -fill '#e01010' -opaque white \) \
    -composite -filter point -resize 200% "$4"
}
picture sample.raw "-fx mod(round(u*255),16)*17/255" marks.raw source.png
picture sample.OUT "-evaluate multiply 4.25" marks.OUT polar.png

font=(-font DejaVu-Sans -pointsize 15 -fill black)
# Margins for the labels: 64 left, 44 top, 120 right, 34 bottom.
frame=(-background white -gravity northwest -splice 64x44 -gravity southeast -splice 120x34 -gravity northwest)

convert source.png "${frame[@]}" "${font[@]}" \
  -annotate +64+4 'column x →' -annotate +60+24 '0' -annotate +312+24 '128' -annotate +562+24 '255' \
  -annotate +4+48 'row y' -annotate +4+66 '↓' -annotate +40+300 '128' -annotate +40+540 '255' \
  -fill '#e01010' -annotate +582+292 'step 0' -annotate +300+560 'step 64' \
  -annotate +4+256 'step 128' -annotate +338+48 'step 192' -annotate +468+188 'radius 64' \
  -strip "$root/docs/sample.png"

convert polar.png "${frame[@]}" "${font[@]}" \
  -annotate +64+4 'angle step →' -annotate +60+24 '0' -annotate +184+24 '64' -annotate +310+24 '128' \
  -annotate +436+24 '192' -annotate +562+24 '255' \
  -annotate +4+48 'ring' -annotate +4+66 '↓' -annotate +40+300 '128' -annotate +40+540 '255' \
  -annotate +582+44 'centre' -annotate +582+540 '128 texels' -annotate +582+560 'out' \
  -fill '#e01010' -annotate +582+292 'radius 64' \
  -strip "$root/docs/sample-polar.png"

# The tunnel: 64 frames, 4 hundredths of a second each, looping.
"$build/tunnel" sample.raw 64 tunnel.pgm
convert tunnel.pgm -delay 4 -loop 0 -layers Optimize -strip "$root/docs/tunnel.gif"
echo "wrote docs/sample.png, docs/sample-polar.png and docs/tunnel.gif"
