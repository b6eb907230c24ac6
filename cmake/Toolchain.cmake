# Compiler flags shared by every target of the project.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

set(TYRN_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND TYRN_WARNINGS -Wthread-safety -Wno-unused-private-field)
endif()

add_compile_options(-fvisibility=hidden -pthread)
add_link_options(-pthread)

if(TYRN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(TYRN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(TYRN_FUZZ)
  # The fuzz build's coverage leaves out timing-driven code (see the list).
  # The compilers see a copy named by the list's digest: the compiler cache
  # does not read the list, so a changed list must change the command line.
  set(TYRN_COVERAGE_IGNORE ${PROJECT_SOURCE_DIR}/fuzz/coverage_ignore.txt)
  file(MD5 ${TYRN_COVERAGE_IGNORE} TYRN_COVERAGE_IGNORE_MD5)
  set(TYRN_COVERAGE_IGNORE_COPY ${CMAKE_BINARY_DIR}/coverage_ignore.${TYRN_COVERAGE_IGNORE_MD5}.txt)
  configure_file(${TYRN_COVERAGE_IGNORE} ${TYRN_COVERAGE_IGNORE_COPY} COPYONLY)
  add_compile_options(-fsanitize-coverage-ignorelist=${TYRN_COVERAGE_IGNORE_COPY})
endif()
