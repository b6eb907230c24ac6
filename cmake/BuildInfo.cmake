# The build identification strings that both halves of the library carry:
# the native library (fs/common/build_info.cc) and the Java classes of its
# natives (com.tyrn.fs.jni.BuildVersion). A Java client sends its two when
# it opens a client, and the library compares them with its own, so both
# are made here from the same values.
#   TYRN_BUILD_VERSION     MAJOR.MINOR.PATCH.YYYYMMDDhhmmss.BRANCH
#   TYRN_BUILD_VERSION_ID  "$Id: tyrn-version: " VERSION " " REVISION " $"
#
# The time is that of the first configure of this build tree that saw the
# library's present sources, kept in build_stamp.txt beside the cache. A
# configure that finds the same sources keeps it, so re-configuring neither
# rebuilds the library nor makes the jar disagree with an installed copy of
# it; a changed source of the library, its public headers, its Java classes
# or its build files gives a new time. SOURCE_DATE_EPOCH, when set, is the
# time instead, for reproducible builds.
set(TYRN_BRANCH "main" CACHE STRING "Branch named in the build strings")
# The full 40-digit revision.
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE TYRN_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT TYRN_REVISION MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 TYRN_REVISION)
endif()

# One digest of every file that goes into the library or its jar, with its
# name, so that a renamed, added or removed file counts as a change too.
function(tyrn_library_sources_digest out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/fs/* ${PROJECT_SOURCE_DIR}/baseutils/*
    ${PROJECT_SOURCE_DIR}/include/* ${PROJECT_SOURCE_DIR}/standin/java/*
    ${PROJECT_SOURCE_DIR}/cmake/*)
  list(APPEND files CMakeLists.txt)
  list(SORT files)
  set(all "")
  foreach(f IN LISTS files)
    file(SHA256 ${PROJECT_SOURCE_DIR}/${f} sum)
    string(APPEND all "${f} ${sum}\n")
  endforeach()
  string(SHA256 digest "${all}")
  set(${out} ${digest} PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP TYRN_BUILD_TIME "%Y%m%d%H%M%S" UTC)
else()
  tyrn_library_sources_digest(digest)
  set(stamp_file ${PROJECT_BINARY_DIR}/build_stamp.txt)
  set(kept "")
  if(EXISTS ${stamp_file})
    file(STRINGS ${stamp_file} kept LIMIT_COUNT 1)
  endif()
  if(kept MATCHES "^([0-9]+) ${TYRN_REVISION} ${digest}$")
    set(TYRN_BUILD_TIME ${CMAKE_MATCH_1})
  else()
    string(TIMESTAMP TYRN_BUILD_TIME "%Y%m%d%H%M%S" UTC)
    file(WRITE ${stamp_file} "${TYRN_BUILD_TIME} ${TYRN_REVISION} ${digest}\n")
  endif()
endif()
set(TYRN_BUILD_VERSION "${PROJECT_VERSION}.${TYRN_BUILD_TIME}.${TYRN_BRANCH}")
set(TYRN_BUILD_VERSION_ID "$Id: tyrn-version: ${TYRN_BUILD_VERSION} ${TYRN_REVISION} $")
