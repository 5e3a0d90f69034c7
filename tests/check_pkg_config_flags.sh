#!/bin/sh
# SPDX-License-Identifier: MIT
# What `pkg-config --cflags --libs cart2polar` gives, read by a shell as
# pkg-config writes it (eval keeps an escaped space in one argument):
#
#   check_pkg_config_flags.sh system        -lcart2polar_remap alone: the
#                                           system's folders left out
#   check_pkg_config_flags.sh TREE LIBDIR   TREE/include and TREE/LIBDIR, each
#                                           whole, and -lcart2polar_remap
flags="$(pkg-config --cflags --libs cart2polar)" || exit 1
tree="$1"
libdir="$2"
eval "set -- $flags"
if [ "$tree" = system ]; then
  [ "$#" = 1 ] && [ "$1" = -lcart2polar_remap ] && exit 0
  echo "for a system install: '$flags'"
  exit 1
fi
[ "$#" = 3 ] || { echo "not three flags: '$flags'"; exit 1; }
for flag; do
  case "$flag" in
    -I*) [ "${flag#-I}/cart2polar/remap.h" -ef "$tree/include/cart2polar/remap.h" ] ;;
    -L*) [ "${flag#-L}" -ef "$tree/$libdir" ] ;;
    *) [ "$flag" = -lcart2polar_remap ] ;;
  esac || { echo "'$flag' of '$flags' is not a folder of $tree"; exit 1; }
done
