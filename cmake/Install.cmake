# Installation: headers, the C++ library, the module, the CLI and its man page, a CMake package
# (find_package(ViziridODIZuvorezuz) with ViziridODIZuvorezuz::vizir and
# ViziridODIZuvorezuz::module), a pkg-config file and a Debian package through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(vizir_include_root ${CMAKE_INSTALL_INCLUDEDIR}/vizir)
# <vizir/vizir.h> through include/, and the headers' own "image/..." includes through
# include/vizir/.
target_include_directories(vizir PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${vizir_include_root}>)
target_include_directories(module INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${vizir_include_root}>)
set_target_properties(module PROPERTIES EXPORT_NAME module)

install(TARGETS vizir module EXPORT ViziridODIZuvorezuzTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# The public headers, and only they, keep the source layout under include/vizir/; every other
# header is the codec's own. Each compiles alone as installed (the installed_headers test).
set(VIZIR_PUBLIC_HEADERS
  vizir.h
  image/bgra_pixel.h
  image/bmp_image.h
  image/codec_result.h
  image/compression.h
  image/pixel_region.h
  image/standard_palette.h
  bmpfile/bmp_headers.h
  bmpfile/bmp_load.h
  bmpfile/bmp_save.h
  bmpfile/save_controls.h
  highlight/highlight.h
  highlight/vizir_export.h
  utilities/convert_operation.h
  utilities/gray_palette.h
  utilities/header_inspection.h
  utilities/operation_result.h
  utilities/pixel_copy.h
  utilities/rescale.h
  utilities/rescale_operation.h
)
foreach(header IN LISTS VIZIR_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${vizir_include_root}/${folder} COMPONENT development)
endforeach()

# Installs the headers into a scratch prefix and compiles each of them alone against it.
if(VIZIR_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME installed_headers
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DPREFIX=${PROJECT_BINARY_DIR}/installed-headers -DCXX=${CMAKE_CXX_COMPILER}
      -DINCLUDE_DIR=${CMAKE_INSTALL_INCLUDEDIR} "-DHEADERS=${VIZIR_PUBLIC_HEADERS}"
      -P ${PROJECT_SOURCE_DIR}/cmake/check_installed_headers.cmake)
endif()

if(TARGET vizir_cli)
  install(TARGETS vizir_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # The man page carries the project's version.
  configure_file(docs/vizir.1 ${VIZIR_GENERATED_DIR}/vizir.1 @ONLY)
  install(FILES ${VIZIR_GENERATED_DIR}/vizir.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  # Shell completion where each shell looks for the completion of installed packages.
  if(TARGET vizir_completion)
    set(completion_dir ${VIZIR_GENERATED_DIR}/completion)
    install(FILES ${completion_dir}/vizir.bash RENAME vizir
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT runtime)
    install(FILES ${completion_dir}/vizir.zsh RENAME _vizir
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions COMPONENT runtime)
    install(FILES ${completion_dir}/vizir.fish
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d COMPONENT runtime)
  endif()
endif()

set(vizir_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ViziridODIZuvorezuz)
install(EXPORT ViziridODIZuvorezuzTargets NAMESPACE ViziridODIZuvorezuz::
  DESTINATION ${vizir_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/ViziridODIZuvorezuzConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ViziridODIZuvorezuzConfig.cmake
  INSTALL_DESTINATION ${vizir_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ViziridODIZuvorezuzConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ViziridODIZuvorezuzConfig.cmake
  ${PROJECT_BINARY_DIR}/ViziridODIZuvorezuzConfigVersion.cmake
  DESTINATION ${vizir_cmake_dir} COMPONENT development)

# Relocatable: the prefix is found from where the file lies.
file(RELATIVE_PATH vizir_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" vizir_pc_to_prefix "${vizir_pc_to_prefix}")
configure_file(cmake/vizir.pc.in ${PROJECT_BINARY_DIR}/vizir.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vizir.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The licence goes with every package: share/doc/vizir/copyright as Debian keeps it, and LICENSE
# beside the documentation on Windows.
if(WIN32)
  install(FILES README.md LICENSE docs/cli.md docs/api.md docs/windows-and-arm.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vizir RENAME copyright
    COMPONENT runtime)
endif()

# A single package with everything, made by cpack in the build folder: a Debian package, or on
# Windows a ZIP (vizir.exe, the DLL, its import library, the headers and the documentation).
set(CPACK_PACKAGE_NAME vizir)
set(CPACK_PACKAGE_VENDOR "ViziridODIZuvorezuz developers")
set(CPACK_PACKAGE_CONTACT "ViziridODIZuvorezuz developers <maintainers@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Highlight, inspect and convert Windows bitmap (BMP) files")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
find_program(VIZIR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VIZIR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
