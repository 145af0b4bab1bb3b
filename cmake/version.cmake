# The version as include/hashnet/version.h writes it, read for project() and for the test of
# other versions (tests/version_read_test.cmake): hashnet_read_version(HEADER OUT_VAR) sets
# OUT_VAR to "major.minor.patch", each part all the digits of its line.
function(hashnet_read_version header out_var)
  file(STRINGS ${header} lines REGEX "^#define HASHNET_VERSION_(MAJOR|MINOR|PATCH) ")
  set(version)
  foreach(part IN ITEMS MAJOR MINOR PATCH)
    # Anchored at both ends of a line (the list's separators), so that a number is taken whole
    # and a line with more after its number is refused rather than read in part.
    if(NOT lines MATCHES "(^|;)#define HASHNET_VERSION_${part} ([0-9]+)[ \t]*(;|$)")
      message(FATAL_ERROR "${header} has no line `#define HASHNET_VERSION_${part} <number>`")
    endif()
    list(APPEND version ${CMAKE_MATCH_2})
  endforeach()
  list(JOIN version . version)
  set(${out_var} ${version} PARENT_SCOPE)
endfunction()
