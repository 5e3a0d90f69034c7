#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The two Debian packages of the package build (cpack -G DEB), made in WORK:
#   make      makes them, with their checksums beside them (a fixture);
#   files     each holds its own files and none of the other's, carries the
#             packages' version, a Debian change log that begins with it and
#             CHANGELOG.md as it is, depends on the C library and not on the
#             C++ runtime linked in, whose source Static-Built-Using names,
#             and passes lintian without errors or warnings;
#   unnamed   a package build whose C++ runtime dpkg cannot name (configured
#             here with CART2POLAR_DPKG_QUERY=/bin/false) makes no package;
#   unpacked  unpacked, the command loads the C library and nothing else,
#             keeps Debian's hardening and has no run path, and
#             a program built with the library through pkg-config (told where
#             /usr went) makes the same table as the command;
#   later     made with a SOURCE_DATE_EPOCH after the build's own time, as a
#             pre-release dated after a release made today is, every entry
#             of both packages carries exactly that time.
#
#   check_debian_packages.sh STEP CPACK BUILD WORK VERSION SOURCE CXX
set -euo pipefail
step="$1" cpack="$2" build="$3" work="$4" version="$5" source="$6" cxx="$7"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
tool_deb="$work/cart2polar_${version}_$arch.deb"
dev_deb="$work/libcart2polar-dev_${version}_$arch.deb"

# The package build's packages, made in the empty folder DIR.
make_packages() {
  rm -rf "$1" && mkdir -p "$1"
  "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$1" >"$1/cpack.log" 2>&1 \
    || { cat "$1/cpack.log"; exit 1; }
}

case "$step" in
make)
  make_packages "$work"
  (cd "$work" && sha256sum -c ./*.deb.sha256)
  ;;
files)
  check_contents() {
    local deb="$1" absent="$2"
    shift 2
    dpkg-deb -c "$deb" | awk '{print $NF}' >"$deb.contents"
    for f in "$@"; do
      grep -qx "$f" "$deb.contents" || { echo "missing from $deb: $f"; exit 1; }
    done
    if grep -E "$absent" "$deb.contents"; then
      echo "does not belong in $deb"
      exit 1
    fi
  }
  check_contents "$tool_deb" '^\./usr/(include|lib)/' \
    ./usr/bin/cart2polar ./usr/share/man/man1/cart2polar.1.gz \
    ./usr/share/doc/cart2polar/copyright ./usr/share/doc/cart2polar/changelog.gz \
    ./usr/share/doc/cart2polar/CHANGELOG.md.gz ./usr/share/lintian/overrides/cart2polar
  check_contents "$dev_deb" '^\./usr/(bin|share/man)/' \
    ./usr/include/cart2polar/remap.h ./usr/include/cart2polar/version.h ./usr/include/cart2polar/export.h \
    "./usr/lib/$multiarch/libcart2polar_remap.a" \
    "./usr/lib/$multiarch/cmake/cart2polar/cart2polarConfig.cmake" \
    "./usr/lib/$multiarch/pkgconfig/cart2polar.pc" \
    ./usr/share/doc/libcart2polar-dev/copyright ./usr/share/doc/libcart2polar-dev/changelog.gz \
    ./usr/share/doc/libcart2polar-dev/CHANGELOG.md.gz
  for deb in "$tool_deb" "$dev_deb"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "$deb: not version $version"; exit 1; }
    package="$(dpkg-deb -f "$deb" Package)"
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$package/changelog.gz" | gzip -dc >"$deb.changelog"
    [ "$(dpkg-parsechangelog -l "$deb.changelog" -S Version)" = "$version" ] \
      || { echo "$deb: its change log does not begin with $version"; exit 1; }
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$package/CHANGELOG.md.gz" | gzip -dc \
      | cmp - "$source/CHANGELOG.md"
  done
  # The command needs the C library, and not the C++ runtime, which is linked
  # in: the package names the runtime's source, the compiler's, exactly.
  depends="$(dpkg-deb -f "$tool_deb" Depends)"
  echo "Depends: $depends"
  grep -q 'libc6 ' <<<"$depends"
  if grep -E 'libstdc\+\+|libgcc' <<<"$depends"; then echo "$tool_deb depends on the C++ runtime"; exit 1; fi
  gcc_major="$("$cxx" -dumpversion)"
  built_using="gcc-$gcc_major (= $(dpkg-query -W -f '${source:Version}' "libstdc++-$gcc_major-dev"))"
  [ "$(dpkg-deb -f "$tool_deb" Static-Built-Using)" = "$built_using" ] \
    || { echo "$tool_deb: Static-Built-Using is not $built_using"; exit 1; }
  [ -z "$(dpkg-deb -f "$dev_deb" Static-Built-Using)" ] || { echo "$dev_deb: Static-Built-Using"; exit 1; }
  command -v lintian >/dev/null || { echo "no lintian (Debian: lintian)"; exit 1; }
  lintian --fail-on error,warning --info "$tool_deb" "$dev_deb"
  echo "lintian: no errors or warnings in $tool_deb, $dev_deb"
  ;;
later)
  later="$work/later"
  SOURCE_DATE_EPOCH=4102444800 make_packages "$later"
  for deb in "$later"/*.deb; do
    for member in --ctrl-tarfile --fsys-tarfile; do
      times="$(dpkg-deb "$member" "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4, $5}' | sort -u)"
      [ "$times" = "2100-01-01 00:00:00" ] || { echo "${deb##*/} $member: times $times"; exit 1; }
    done
  done
  ;;
unnamed)
  unnamed="$work/unnamed"
  rm -rf "$unnamed" && mkdir -p "$unnamed"
  "$(dirname "$cpack")/cmake" -S "$source" -B "$unnamed" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DCART2POLAR_RELEASE_TESTS=OFF -DCART2POLAR_STATIC=OFF -DCART2POLAR_STATIC_CXX_RUNTIME=ON \
    -DCMAKE_CXX_COMPILER="$cxx" -DCART2POLAR_DPKG_QUERY=/bin/false >"$work/unnamed.log" 2>&1 \
    || { cat "$work/unnamed.log"; exit 1; }
  if "$cpack" --config "$unnamed/CPackConfig.cmake" -G DEB -B "$unnamed/packages" >"$work/unnamed.log" 2>&1; then
    echo "cpack -G DEB packaged a command whose C++ runtime it could not name"
    exit 1
  fi
  grep -q "does not name the source package" <<<"$(tr -s ' \n' ' ' <"$work/unnamed.log")" \
    || { cat "$work/unnamed.log"; exit 1; }
  ;;
unpacked)
  unpacked="$work/unpacked"
  rm -rf "$unpacked" && dpkg-deb -x "$tool_deb" "$unpacked" && dpkg-deb -x "$dev_deb" "$unpacked"
  # It loads the C library and nothing else (the dynamic loader aside): no
  # C++ runtime, no maths library. And it keeps Debian's hardening: PIE,
  # bound now, read-only relocations, fortified calls, no run path.
  dynamic="$(readelf -d "$unpacked/usr/bin/cart2polar")"
  grep NEEDED <<<"$dynamic"
  needed="$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | grep -v -E '^ld(-linux[^/]*|64)?\.so' | tr '\n' ' ')"
  [ "$needed" = "libc.so.6 " ] || { echo "the command loads more than the C library: $needed"; exit 1; }
  # (Each output read whole before grep -q, which would stop its writer early.)
  grep -q 'FLAGS_1.*NOW PIE' <<<"$dynamic"
  grep -q GNU_RELRO <<<"$(readelf -lW "$unpacked/usr/bin/cart2polar")"
  grep -q '__[a-z]*_chk@' <<<"$(nm -D --undefined-only "$unpacked/usr/bin/cart2polar")"
  if grep -E 'RPATH|RUNPATH' <<<"$dynamic"; then echo "the packaged command has a run path"; exit 1; fi
  # The pkg-config file names /usr, whose folders pkg-config leaves out as the
  # system's; moved to where the packages are unpacked, it finds them there.
  export PKG_CONFIG_PATH="$unpacked/usr/lib/$multiarch/pkgconfig"
  flags="$(pkg-config --cflags --libs cart2polar)"
  [ "$(echo $flags)" = "-lcart2polar_remap" ] || { echo "cart2polar.pc for /usr gives: $flags"; exit 1; }
  cd "$work"
  # shellcheck disable=SC2046
  "$cxx" "$source/tests/consumer/consumer.cpp" -o unpacked-consumer \
    $(pkg-config --define-variable=prefix="$unpacked/usr" --cflags --libs cart2polar)
  cp "$source/examples/sample.raw" unpacked-sample.raw
  ./unpacked-consumer unpacked-sample.raw consumer.OUT
  "$unpacked/usr/bin/cart2polar" unpacked-sample.raw
  cmp consumer.OUT unpacked-sample.OUT
  ;;
*)
  echo "usage: $0 make|files|unnamed|unpacked CPACK BUILD WORK VERSION SOURCE CXX" >&2
  exit 2
  ;;
esac
