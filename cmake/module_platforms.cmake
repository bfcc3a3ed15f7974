# The module on each platform: its entry (ELF constructor and destructor, or DllMain), the
# Windows DLL's name, export table and resources, and the suites that load the built module.
# Included from the top-level CMakeLists.txt after the library, module and test targets exist.

# The entry is the module's own: programs that link the C++ library do not carry it.
target_sources(module PRIVATE ${PROJECT_SOURCE_DIR}/highlight/module_entry.cpp)

if(WIN32)
  find_program(VIZIR_WIDL NAMES widl REQUIRED)
  set(vizir_resource_dir ${PROJECT_BINARY_DIR}/resources)
  set(vizir_typelib ${vizir_resource_dir}/module.tlb)
  add_custom_command(
    OUTPUT ${vizir_typelib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vizir_resource_dir}
    COMMAND ${VIZIR_WIDL} --win32 -t -o ${vizir_typelib} ${PROJECT_SOURCE_DIR}/resources/module.idl
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/module.idl
    COMMENT "Compiling the module's type library"
    VERBATIM)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/module.rc PROPERTIES
    INCLUDE_DIRECTORIES "${vizir_resource_dir};${VIZIR_GENERATED_DIR}"
    OBJECT_DEPENDS ${vizir_typelib})
  target_sources(module PRIVATE
    ${PROJECT_SOURCE_DIR}/highlight/dll_main.cpp
    ${PROJECT_SOURCE_DIR}/resources/module.rc
    ${PROJECT_SOURCE_DIR}/resources/module.def
    ${vizir_typelib})
  # ViziridODIZuvorezuz.dll, not libViziridODIZuvorezuz.dll.
  set_target_properties(module PROPERTIES PREFIX "" IMPORT_PREFIX "")
else()
  target_sources(module PRIVATE ${PROJECT_SOURCE_DIR}/highlight/module_load_elf.cpp)
endif()

if(VIZIR_BUILD_TESTS)
  target_sources(vizir_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/module_entry_test.cpp
    ${PROJECT_SOURCE_DIR}/highlight/module_entry.cpp)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)  # the tests folder's import is not visible here
  endif()
  include(GoogleTest)

  if(WIN32)
    set(vizir_format PE)
  else()
    set(vizir_format ELF)
  endif()
  if(CMAKE_OBJDUMP)
    add_test(NAME module_export_table
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:module>
              -DFORMAT=${vizir_format} -P ${PROJECT_SOURCE_DIR}/cmake/check_module_exports.cmake)
  endif()

  set(vizir_module_test_dir ${PROJECT_BINARY_DIR}/module-test-files)
  file(MAKE_DIRECTORY ${vizir_module_test_dir})
  if(WIN32)
    # Loads ViziridODIZuvorezuz.dll by name from its own folder, bin/.
    add_executable(vizir_module_tests ${PROJECT_SOURCE_DIR}/tests/windows/module_dll_test.cpp)
    target_compile_definitions(vizir_module_tests PRIVATE UNICODE _UNICODE)
    target_link_libraries(vizir_module_tests PRIVATE
      GTest::gtest GTest::gtest_main version oleaut32 ole32 uuid)
  else()
    add_executable(vizir_module_tests ${PROJECT_SOURCE_DIR}/tests/module_export_test.cpp)
    target_compile_definitions(vizir_module_tests PRIVATE
      VIZIR_MODULE_FILE="$<TARGET_FILE:module>")
    target_link_libraries(vizir_module_tests PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  endif()
  target_include_directories(vizir_module_tests PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(vizir_module_tests module)
  gtest_discover_tests(vizir_module_tests
    WORKING_DIRECTORY ${vizir_module_test_dir}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST)
endif()

# Wine fills a fresh prefix on its first start. Doing that once at build time keeps the test
# programs, and the test discovery that runs them after linking, from racing to create it.
if(WIN32 AND VIZIR_BUILD_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(vizir_wine_stamp ${PROJECT_BINARY_DIR}/wineprefix.stamp)
  add_custom_command(
    OUTPUT ${vizir_wine_stamp}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
    COMMAND ${CMAKE_COMMAND} -E touch ${vizir_wine_stamp}
    COMMENT "Preparing the Wine prefix for the test programs"
    VERBATIM)
  add_custom_target(vizir_wine_prefix DEPENDS ${vizir_wine_stamp})
  add_dependencies(vizir_tests vizir_wine_prefix)
  add_dependencies(vizir_module_tests vizir_wine_prefix)
endif()
