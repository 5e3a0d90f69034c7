# SPDX-License-Identifier: MIT
# How the cart2polar command is linked. Decided afresh on every configure, so
# that a static C library installed later is picked up, and said in the
# configure output with the reason.
#
#   static       CART2POLAR_STATIC (the default) and a static C library that
#                links: a run loads and relocates nothing, the fastest start.
#   runtime      the C library shared, the C++ runtime (libstdc++, and
#                libgcc's unwinder) linked in: CART2POLAR_STATIC off and
#                CART2POLAR_STATIC_CXX_RUNTIME on (the Debian packages). A
#                run loads the C library only, as a C program's does,
#                rather than also relocating the whole C++ runtime for
#                the few parts the command uses; security fixes of the C
#                library still reach it, and the packages name the C++
#                runtime's source in Static-Built-Using, so that a fix of it
#                is known to need a rebuild (docs/packages.md).
#   dynamic      everything shared, as a distribution links its programs, so
#                that security fixes of the C library and the C++ runtime
#                reach the command: with CART2POLAR_STATIC off (sanitizer
#                builds), without a static C library or C++ runtime, with a
#                shared remap library, or with another compiler.
#
# The choice is recorded in the target property CART2POLAR_LINK, and for the
# runtime link the static archives linked in, in CART2POLAR_LINKED_ARCHIVES.
include(CheckCXXSourceCompiles)

# Whether a small C++ program links with these extra link options. Not cached.
function(cart2polar_links result)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  unset(${result} CACHE)
  check_cxx_source_compiles("#include <cstdio>
int main() { std::printf(\"x\"); return 0; }" ${result})
  set(${result} ${${result}} PARENT_SCOPE)
  unset(${result} CACHE)
endfunction()

function(cart2polar_link_command target)
  get_target_property(remap_type cart2polar_remap TYPE)
  if(remap_type STREQUAL SHARED_LIBRARY)
    set(link dynamic)
    set(why "the remap library is shared (BUILD_SHARED_LIBS)")
  elseif(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(link dynamic)
    set(why "the compiler (${CMAKE_CXX_COMPILER_ID}) takes no -static")
  elseif(CART2POLAR_STATIC OR CART2POLAR_STATIC_CXX_RUNTIME)
    set(link dynamic)
    set(static_links OFF)
    if(CART2POLAR_STATIC)
      cart2polar_links(cart2polar_links_static -static)
      set(static_links ${cart2polar_links_static})
      set(why "CART2POLAR_STATIC is on, but -static does not link (no static C library, libc.a?)")
    endif()
    if(static_links)
      set(link static)
      set(why "CART2POLAR_STATIC is on")
    elseif(CART2POLAR_STATIC_CXX_RUNTIME)
      cart2polar_links(cart2polar_links_runtime -static-libstdc++ -static-libgcc)
      if(cart2polar_links_runtime)
        set(link runtime)
        set(why "CART2POLAR_STATIC_CXX_RUNTIME is on")
      else()
        set(why "CART2POLAR_STATIC_CXX_RUNTIME is on, but -static-libstdc++ does not link (no libstdc++.a?)")
      endif()
    endif()
  else()
    set(link dynamic)
    set(why "CART2POLAR_STATIC is off")
  endif()

  if(link STREQUAL static)
    target_link_options(${target} PRIVATE -static)
    if(NOT WIN32)
      # The parts of the static C and C++ libraries no run reaches are left
      # out: about 64 KB less text, and a peak resident size under 0.9 MiB.
      target_link_options(${target} PRIVATE -Wl,--gc-sections)
    endif()
    set(how "fully statically")
  elseif(link STREQUAL runtime)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    if(NOT WIN32)
      # The parts of the C++ runtime no run reaches are left out, as above.
      target_link_options(${target} PRIVATE -Wl,--gc-sections)
    endif()
    set(archives "")
    foreach(archive libstdc++.a libgcc_eh.a libgcc.a)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      file(REAL_PATH "${path}" path)
      list(APPEND archives "${path}")
    endforeach()
    set_target_properties(${target} PROPERTIES CART2POLAR_LINKED_ARCHIVES "${archives}")
    set(how "dynamically against the C library, with the C++ runtime linked in")
  else()
    set(how "dynamically")
    if(remap_type STREQUAL SHARED_LIBRARY AND CART2POLAR_INSTALL AND NOT APPLE AND NOT WIN32
       AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES
       AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
      # Installed where the dynamic linker does not look (/usr/local, /opt,
      # a scratch prefix), the command finds the remap library in the
      # prefix's own library folder, wherever the tree is moved. Installed
      # in a system prefix (/usr) it carries no run path, as a system's
      # programs do. CMAKE_INSTALL_PREFIX at configure time decides.
      file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
  endif()
  set_target_properties(${target} PROPERTIES CART2POLAR_LINK ${link})
  message(STATUS "cart2polar: the command is linked ${how}: ${why}")
endfunction()
