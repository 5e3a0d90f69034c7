# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS), and
# before it writes their checksums: rewrites each package so that one commit
# gives the same bytes on any machine, in any folder, on any file system, at
# any time, under any umask. cpack alone takes its archives' order from the
# file system (tmpfs and ext4 differ), the folders' modes from the builder's
# umask (0700 under umask 077), and counts the folders' sizes on disk into a
# Debian package's Installed-Size; the times are already those of
# SOURCE_DATE_EPOCH (CPackProjectConfig.cmake).
#
#   every     entry's mode set as a package's should be: 0755 for folders and
#             for files executable by their owner, 0644 for other files;
#   .deb      rebuilt by dpkg-deb (members sorted, owner root, every time
#             that of SOURCE_DATE_EPOCH), Installed-Size counted as dpkg-gencontrol
#             does: each file's size in KiB rounded up, 1 for anything else;
#   .tar.gz   rewritten by GNU tar, sorted by name, owner root, the times of
#             SOURCE_DATE_EPOCH, compressed by gzip -n;
#   .zip      rewritten by Info-ZIP zip, sorted by name, files only (a
#             folder's time is that of its unpacking), without the extra
#             fields of owners and exact times, the times of
#             SOURCE_DATE_EPOCH read as UTC.
cmake_policy(VERSION 3.20)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
endif()

function(cart2polar_step)
  execute_process(COMMAND ${ARGN} RESULTS_VARIABLE statuses OUTPUT_VARIABLE out ERROR_VARIABLE out)
  foreach(status IN LISTS statuses)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "failed (${statuses}): ${ARGN}\n${out}")
    endif()
  endforeach()
endfunction()

# Every entry below `dir`, relative to it, in byte order.
function(cart2polar_entries dir result)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT entries)
  set(${result} ${entries} PARENT_SCOPE)
endfunction()

# The time of `dir` and of its `entries` (relative to it), the epoch's
# exactly, whether that is before or after they were made: dpkg-deb only
# lowers times later than SOURCE_DATE_EPOCH, and what an extraction makes or
# this script writes carries the time of the run. (A pre-release is dated
# after the newest release, which can be later than today.)
function(cart2polar_epoch_times dir entries)
  find_program(TOUCH touch REQUIRED)
  list(TRANSFORM entries PREPEND ${dir}/ OUTPUT_VARIABLE paths)
  cart2polar_step(${TOUCH} -h -d @${epoch} ${dir} ${paths})
endfunction()

# The modes of everything below `dir`: u=rwX,go=rX, which gives the owner
# what it had and the others the same without writing.
function(cart2polar_normal_modes dir)
  find_program(CHMOD chmod REQUIRED)
  cart2polar_step(${CHMOD} -R u=rwX,go=rX ${dir})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work ${package}.contents)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  if(package MATCHES "\\.deb$")
    find_program(DPKG_DEB dpkg-deb REQUIRED)
    cart2polar_step(${DPKG_DEB} --raw-extract ${package} ${work})
    cart2polar_normal_modes(${work})
    cart2polar_entries(${work} entries)
    set(kib 0)
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^DEBIAN(/|$)")
        continue()
      endif()
      if(IS_DIRECTORY ${work}/${entry} OR IS_SYMLINK ${work}/${entry})
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE ${work}/${entry} size)
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
      endif()
    endforeach()
    file(READ ${work}/DEBIAN/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    # The one field CPack cannot write: the command's package names the
    # sources of the static code linked into it (cart2polar_install.cmake).
    if(CPACK_CART2POLAR_STATIC_BUILT_USING AND control MATCHES "(^|\n)Package: ${CPACK_DEBIAN_CART2POLAR_PACKAGE_NAME}\n")
      string(REPLACE "\nDescription: " "\nStatic-Built-Using: ${CPACK_CART2POLAR_STATIC_BUILT_USING}\nDescription: "
        control "${control}")
      if(NOT control MATCHES "\nStatic-Built-Using: ")
        message(FATAL_ERROR "${package}: no line Description: to write Static-Built-Using before")
      endif()
    endif()
    file(WRITE ${work}/DEBIAN/control "${control}")
    cart2polar_epoch_times(${work} "${entries}")
    cart2polar_step(${DPKG_DEB} --root-owner-group -Zxz --build ${work} ${package})
  elseif(package MATCHES "\\.tar\\.gz$")
    find_program(TAR tar REQUIRED)
    find_program(GZIP gzip REQUIRED)
    cart2polar_step(${TAR} -xzf ${package} -C ${work})
    cart2polar_normal_modes(${work})
    file(GLOB top RELATIVE ${work} ${work}/*)
    list(SORT top)
    cart2polar_step(${TAR} --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
        --mtime=@${epoch} -cf - -C ${work} ${top}
      COMMAND ${GZIP} -9 -n
      OUTPUT_FILE ${package})
  elseif(package MATCHES "\\.zip$")
    find_program(ZIP zip REQUIRED)
    cart2polar_step(${CMAKE_COMMAND} -E chdir ${work} ${CMAKE_COMMAND} -E tar xf ${package})
    cart2polar_normal_modes(${work})
    cart2polar_entries(${work} entries)
    cart2polar_epoch_times(${work} "${entries}")
    file(REMOVE ${package})
    cart2polar_step(${CMAKE_COMMAND} -E chdir ${work} ${CMAKE_COMMAND} -E env TZ=UTC
      ${ZIP} -X -D -9 -q ${package} ${entries})
  else()
    message(FATAL_ERROR "cmake/reproducible_packages.cmake: no rule for ${package}")
  endif()
  file(REMOVE_RECURSE ${work})
endforeach()
