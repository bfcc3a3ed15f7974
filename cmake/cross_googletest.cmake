# Cross builds have no GoogleTest for their target in the system, so the test suite is built
# with a GoogleTest compiled here from Debian's source package (googletest, /usr/src/googletest).
# A stub package configuration makes find_package(GTest) take these targets.
if(CMAKE_CROSSCOMPILING AND VIZIR_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(VIZIR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${VIZIR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own sources are not held to the project's warning flags.
  foreach(target gtest gtest_main gmock gmock_main)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -w)
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/googletest-config/GTestConfig.cmake
       "# GTest::gtest and GTest::gtest_main are built from source in this tree.\n")
  set(GTest_DIR ${CMAKE_BINARY_DIR}/googletest-config CACHE PATH "" FORCE)
endif()
