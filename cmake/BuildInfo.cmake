# The build identification strings, fixed at configure time, that both
# halves of the library carry: the native library (fs/common/build_info.cc)
# and the Java classes of its natives (com.tyrn.fs.jni.BuildVersion). A
# Java client sends its two when it opens a client, and the library
# compares them with its own, so both are made here from the same values.
#   TYRN_BUILD_VERSION     MAJOR.MINOR.PATCH.YYYYMMDDhhmmss.BRANCH
#   TYRN_BUILD_VERSION_ID  "$Id: tyrn-version: " VERSION " " REVISION " $"
set(TYRN_BRANCH "main" CACHE STRING "Branch named in the build strings")
# The full 40-digit revision and the build time (UTC, or SOURCE_DATE_EPOCH
# when set, for reproducible builds).
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE TYRN_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT TYRN_REVISION MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 TYRN_REVISION)
endif()
string(TIMESTAMP TYRN_BUILD_TIME "%Y%m%d%H%M%S" UTC)
set(TYRN_BUILD_VERSION "${PROJECT_VERSION}.${TYRN_BUILD_TIME}.${TYRN_BRANCH}")
set(TYRN_BUILD_VERSION_ID "$Id: tyrn-version: ${TYRN_BUILD_VERSION} ${TYRN_REVISION} $")
