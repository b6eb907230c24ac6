# File patterns for the source globs.
set(TYRN_CC "*.cc")
set(TYRN_C "*.c")
set(TYRN_PROTO "*.proto")

# tyrn_layer(NAME DIR [EXCLUDE subdir...] DEPS target...)
# One object library per layer. Sources are every .cc below DIR, minus the
# excluded subfolders, which belong to other layers.
function(tyrn_layer name dir)
  cmake_parse_arguments(L "" "" "EXCLUDE;DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/${TYRN_CC} ${dir}/${TYRN_C})
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  add_library(${name} OBJECT ${srcs} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${TYRN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  set_property(GLOBAL APPEND PROPERTY TYRN_LAYERS ${name})
endfunction()
