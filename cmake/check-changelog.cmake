# Checks that the top entry of CHANGELOG.md is the version project() gives, either released,
# with its date, or marked unreleased: `## 1.2.0 (2026-12-24)` or `## 1.2.0 (unreleased)`.
# Usage: cmake -DCHANGELOG=<file> -DVERSION=<version> -P check-changelog.cmake
file(STRINGS ${CHANGELOG} headings REGEX "^## ")
list(GET headings 0 top)
string(REPLACE "." "\\." version_pattern ${VERSION})
if(NOT top MATCHES "^## ${version_pattern} \\((unreleased|[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9])\\)$")
  message(FATAL_ERROR "The top entry of ${CHANGELOG} is \"${top}\"; for version ${VERSION} it "
                      "must read \"## ${VERSION} (YYYY-MM-DD)\" or \"## ${VERSION} (unreleased)\".")
endif()
message(STATUS "ok: ${top}")
