# What `cmake --install` puts under the prefix: the library (shared, with its SONAME links, or
# static), the public headers, a CMake package (find_package(ovelnativefeature CONFIG)) and a
# pkg-config file. The tool installs itself from tools/.
include(CMakePackageConfigHelpers)

set(OVEL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovelnativefeature)

install(TARGETS ovelnativefeature
  EXPORT ovelnativefeatureTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
install(FILES include/OvelNativeFeature.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(NOT ANDROID)
  # The host property service exists only in host builds of the library.
  install(FILES include_host/OvelHostPlatform.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
endif()

install(EXPORT ovelnativefeatureTargets
  NAMESPACE ovelnativefeature::
  DESTINATION ${OVEL_CMAKE_PACKAGE_DIR}
  COMPONENT development)

configure_package_config_file(cmake/ovelnativefeatureConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ovelnativefeatureConfig.cmake
  INSTALL_DESTINATION ${OVEL_CMAKE_PACKAGE_DIR})
# 1.x releases keep the interface: any 1.x satisfies a request for 1.y with y <= x.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ovelnativefeatureConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ovelnativefeatureConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ovelnativefeatureConfigVersion.cmake
  DESTINATION ${OVEL_CMAKE_PACKAGE_DIR}
  COMPONENT development)

# The .pc file finds its prefix from its own place, so `cmake --install --prefix DIR` works too.
file(RELATIVE_PATH OVEL_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OVEL_PC_TO_PREFIX "${OVEL_PC_TO_PREFIX}")
file(RELATIVE_PATH OVEL_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH OVEL_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
# A static library brings C++ code into a program that pkg-config users may link as C: the C++
# runtime the library's target links (none for a shared library), for `pkg-config --static`.
set(OVEL_PC_LIBS_PRIVATE "")
foreach(library IN LISTS OVEL_CXX_RUNTIME)
  if(library MATCHES "^(-|/)")
    string(APPEND OVEL_PC_LIBS_PRIVATE " ${library}")
  else()
    string(APPEND OVEL_PC_LIBS_PRIVATE " -l${library}")
  endif()
endforeach()
string(STRIP "${OVEL_PC_LIBS_PRIVATE}" OVEL_PC_LIBS_PRIVATE)
configure_file(cmake/ovelnativefeature.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ovelnativefeature.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ovelnativefeature.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
