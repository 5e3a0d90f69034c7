#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip (cpack -G ZIP), made afresh in WORK: the stripped
# executable, its README, manual, notices and licence as text files with CR LF
# line ends (and a UTF-8 byte order mark where they hold more than ASCII), the
# README naming only files the zip holds, the notices of the runtime parts
# linked into the executable, the Windows manual without the POSIX sections;
# and the zipped executable, run under Wine, prints its lines with CR LF and
# makes the sample's committed table.
#
#   check_windows_zip.sh CPACK CMAKE BUILD WORK NAME OBJDUMP SOURCE WINE
set -euo pipefail
cpack="$1" cmake="$2" build="$3" work="$4" name="$5" objdump="$6" source="$7" wine="$8"
rm -rf "$work" && mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }
zip="$work/$name.zip"
(cd "$work" && sha256sum -c "$name.zip.sha256")
unzip -l "$zip" | tee "$work/contents.txt"
for f in cart2polar.exe README.txt cart2polar.txt NOTICES.txt LICENSE.txt; do
  # (The name as text, not a pattern: a version after a release ends in +dev.)
  awk -v want="$name/$f" '$NF == want { found = 1 } END { exit !found }' "$work/contents.txt" \
    || { echo "missing from $zip: $f"; exit 1; }
done
unzip -q -d "$work/unzipped" "$zip"
dir="$work/unzipped/$name"
sections="$("$objdump" -h "$dir/cart2polar.exe")"
if grep -q '\.debug' <<<"$sections"; then
  echo "$dir/cart2polar.exe carries debug sections"
  exit 1
fi
for f in README.txt cart2polar.txt NOTICES.txt LICENSE.txt; do
  if grep -qv $'\r$' "$dir/$f"; then
    echo "$f in $zip has lines not ended by CR LF"
    exit 1
  fi
  # More than ASCII needs a UTF-8 byte order mark, or the Notepad of Windows
  # 7 and 8.1 reads the file in the ANSI code page.
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$dir/$f" \
     && [ "$(head -c 3 "$dir/$f" | od -An -tx1 | tr -d ' \n')" != efbbbf ]; then
    echo "$f in $zip holds UTF-8 without a byte order mark"
    exit 1
  fi
done
for f in $(grep -oE '[A-Za-z0-9_-]+\.(txt|md|exe)' "$dir/README.txt" | sort -u); do
  [ -f "$dir/$f" ] || { echo "README.txt names $f, which $zip lacks"; exit 1; }
done
for notice in 'License: ZPL-2.1' 'Files: mingw-w64-libraries/winpthreads/\*' 'License: expat' 'Lucent Technologies' \
              'Lockless Inc' 'GCC Runtime Library Exception'; do
  grep -q "$notice" "$dir/NOTICES.txt" || { echo "NOTICES.txt lacks $notice"; exit 1; }
done
grep -q 'NOTICES.txt' "$dir/README.txt"
for section in 'NAMES ON WINDOWS' 'CONSOLE' 'Ctrl+Break' '\\?\pipe' 'verbatim'; do
  grep -qF "$section" "$dir/cart2polar.txt" || { echo "cart2polar.txt lacks $section"; exit 1; }
done
for posix in SIGKILL SIGHUP sticky 'permission bits' 'symbolic link'; do
  if grep -qF "$posix" "$dir/cart2polar.txt"; then
    echo "cart2polar.txt tells of $posix"
    exit 1
  fi
done
# Its examples are Windows commands: one line each, magick rather than
# convert (on Windows the FAT-to-NTFS volume converter).
if grep -qE '\\'$'\r''$|^ +convert ' "$dir/cart2polar.txt"; then
  echo "cart2polar.txt shows POSIX shell examples"
  exit 1
fi
grep -q '^ *magick ' "$dir/cart2polar.txt"
# The zipped executable under Wine: its console text, and the sample's table.
mkdir "$work/run"
cp "$source/examples/sample.raw" "$work/run/windows.raw"
(cd "$work/run" && "$wine" "$dir/cart2polar.exe" windows.raw >windows.txt)
printf 'Carthesian -> polar coordinate converter, kob//.pLWn. 2007\r\nReading windows.raw: ok.\r\nRemapping: ok.\r\nWriting windows.OUT: ok.\r\n\r\n' \
  | cmp - "$work/run/windows.txt"
"$cmake" "-DTOOL=$wine|$dir/cart2polar.exe" -DSAMPLE="$source/examples/sample.raw" \
  -DSUM="$source/tests/sample_table.sha256" -DWORK="$work/table" -P "$source/tests/check_sample_table.cmake"
