# libTyrnClient.so: every layer's objects behind an allow-list of exports.
# Linking an object library directly takes in its objects.
get_property(layers GLOBAL PROPERTY TYRN_LAYERS)

add_library(TyrnClient SHARED)
set(TYRN_EXPORTS ${PROJECT_SOURCE_DIR}/cmake/libTyrnClient.map)
# The exerciser's main comes with the shared library only.
target_link_libraries(TyrnClient PRIVATE ${layers} tyrn_jsoncrud)
target_link_options(TyrnClient PRIVATE
  -Wl,--no-undefined -Wl,-z,nodelete -Wl,--version-script=${TYRN_EXPORTS})
set_target_properties(TyrnClient PROPERTIES LINK_DEPENDS ${TYRN_EXPORTS}
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The same objects as a static archive, for tests and benchmarks that reach
# internal classes.
add_library(tyrn_internal STATIC)
target_link_libraries(tyrn_internal PUBLIC ${layers})
