# The fastest linker at hand: every test binary links most of the static
# libraries with their debug information, and GNU ld spends two to three times
# the CPU of lld (gold in between) on each of them. The choice is checked by a
# real link, so a compiler that cannot use it keeps its default.
include(CheckCXXSourceCompiles)
if(NOT DEFINED VANTREL_LINKER)
  set(VANTREL_LINKER "")
  foreach(candidate lld gold)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${candidate})
    check_cxx_source_compiles("int main() { return 0; }" vantrel_links_with_${candidate})
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(vantrel_links_with_${candidate})
      set(VANTREL_LINKER ${candidate})
      break()
    endif()
  endforeach()
  set(VANTREL_LINKER "${VANTREL_LINKER}" CACHE STRING "Linker passed as -fuse-ld (empty: the compiler's default)")
endif()
if(VANTREL_LINKER)
  add_link_options(-fuse-ld=${VANTREL_LINKER})
endif()
# lld's worker threads wait for each other busily: while the build links many
# test binaries side by side they spend two to three times the CPU of one
# thread per link, for the same output byte for byte.
if(VANTREL_LINKER STREQUAL "lld")
  add_link_options(-Wl,--threads=1)
endif()
