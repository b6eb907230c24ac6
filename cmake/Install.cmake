# What `cmake --install` puts under the prefix: the library with its
# soname, the public headers, a pkg-config file and a CMake package that
# programs of our users build against.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(TyrnClient INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS TyrnClient EXPORT TyrnClientTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The package's include directory exists even while no header is public.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tyrn)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# Found from the file's own place, so that any --prefix works.
file(RELATIVE_PATH TYRN_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" TYRN_PC_TO_PREFIX "${TYRN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tyrn-client.pc.in
  ${PROJECT_BINARY_DIR}/tyrn-client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tyrn-client.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(TYRN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TyrnClient)
install(EXPORT TyrnClientTargets NAMESPACE Tyrn:: DESTINATION ${TYRN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TyrnClientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TyrnClientConfig.cmake INSTALL_DESTINATION ${TYRN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TyrnClientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TyrnClientConfig.cmake
  ${PROJECT_BINARY_DIR}/TyrnClientConfigVersion.cmake DESTINATION ${TYRN_CMAKE_DIR})

# The Java classes of the natives, with the build strings of this library:
# a Java program runs with this jar beside the library it came with.
install_jar(tyrn_standin_java DESTINATION ${CMAKE_INSTALL_LIBDIR})
