# SPDX-License-Identifier: MIT
# How the cart2polar command is linked. Decided afresh on every configure, so
# that a static C library installed later is picked up, and said in the
# configure output with the reason.
#
#   static       CART2POLAR_STATIC (the default) and a static C library that
#                links: a run loads and relocates nothing, the fastest start.
#   dynamic      everything shared, as a distribution links its programs, so
#                that security fixes of the C library and the C++ runtime
#                reach the command: with CART2POLAR_STATIC off (the Debian
#                packages, sanitizer builds), without a static C library, with
#                a shared remap library, or with another compiler.
#
# The choice is recorded in the target property CART2POLAR_LINK.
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
  elseif(CART2POLAR_STATIC)
    cart2polar_links(cart2polar_links_static -static)
    if(cart2polar_links_static)
      set(link static)
      set(why "CART2POLAR_STATIC is on")
    else()
      set(link dynamic)
      set(why "CART2POLAR_STATIC is on, but -static does not link (no static C library, libc.a?)")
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
