# Hostile input, faults on the way out, and the export on many threads; plus the
# valgrind check of one highlight at each depth. Included from tests/CMakeLists.txt.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_package(Threads REQUIRED)
add_executable(vizir_reliability_tests
  ${CMAKE_CURRENT_LIST_DIR}/hostile_input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_fault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/concurrency_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_safety_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_safety_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch_safety_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/option_safety_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/short_file_test.cpp
)
target_include_directories(vizir_reliability_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vizir_reliability_tests PRIVATE
  vizir_test_support GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(vizir_reliability_tests PRIVATE
  VIZIR_MODULE_PATH="$<TARGET_FILE:module>"
  VIZIR_CLI_PATH="$<TARGET_FILE:vizir_cli>")
add_dependencies(vizir_reliability_tests module vizir_cli)
gtest_discover_tests(vizir_reliability_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS reliability)

# Preloaded into the tool by the save-fault tests: fsync of a folder fails. Uninstrumented, so
# that it needs no sanitizer runtime of its own.
add_library(vizir_folder_fsync_fault MODULE ${CMAKE_CURRENT_LIST_DIR}/folder_fsync_fault.cpp)
target_compile_options(vizir_folder_fsync_fault PRIVATE -fno-sanitize=all)
target_link_options(vizir_folder_fsync_fault PRIVATE -fno-sanitize=all)
target_link_libraries(vizir_folder_fsync_fault PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(vizir_reliability_tests vizir_folder_fsync_fault)
target_compile_definitions(vizir_reliability_tests PRIVATE
  VIZIR_FOLDER_FSYNC_FAULT="$<TARGET_FILE:vizir_folder_fsync_fault>")

# Preloaded into the tool by the batch tests: creating a file in a folder named over-quota fails
# with EDQUOT. Uninstrumented, as the one above.
add_library(vizir_quota_fault MODULE ${CMAKE_CURRENT_LIST_DIR}/quota_fault.cpp)
target_compile_options(vizir_quota_fault PRIVATE -fno-sanitize=all)
target_link_options(vizir_quota_fault PRIVATE -fno-sanitize=all)
target_link_libraries(vizir_quota_fault PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(vizir_reliability_tests vizir_quota_fault)
target_compile_definitions(vizir_reliability_tests PRIVATE
  VIZIR_QUOTA_FAULT="$<TARGET_FILE:vizir_quota_fault>")

# Tests that need hundreds of MiB of memory or disk: native, uninstrumented builds only.
if(VIZIR_SANITIZE STREQUAL "")
  add_executable(vizir_heavy_tests
    ${CMAKE_CURRENT_LIST_DIR}/heavy_read_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heavy_batch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heavy_interrupt_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heavy_palette_matcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heavy_wide_row_test.cpp
  )
  target_include_directories(vizir_heavy_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vizir_heavy_tests PRIVATE
    vizir_test_support GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(vizir_heavy_tests PRIVATE
    VIZIR_MODULE_PATH="$<TARGET_FILE:module>"
    VIZIR_CLI_PATH="$<TARGET_FILE:vizir_cli>")
  add_dependencies(vizir_heavy_tests module vizir_cli)
  gtest_discover_tests(vizir_heavy_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS heavy)
endif()

add_executable(vizir_valgrind_highlight ${CMAKE_CURRENT_LIST_DIR}/valgrind_highlight.cpp)
target_include_directories(vizir_valgrind_highlight PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vizir_valgrind_highlight PRIVATE vizir ${CMAKE_DL_LIBS})
add_dependencies(vizir_valgrind_highlight module)

# valgrind cannot run under the sanitizers' runtimes.
find_program(VIZIR_VALGRIND valgrind)
if(VIZIR_VALGRIND AND VIZIR_SANITIZE STREQUAL "")
  set(vizir_valgrind_dir ${PROJECT_BINARY_DIR}/valgrind-files)
  file(MAKE_DIRECTORY ${vizir_valgrind_dir})
  add_test(NAME valgrind_highlight_each_depth
    COMMAND ${VIZIR_VALGRIND} --leak-check=full --error-exitcode=1 --errors-for-leak-kinds=definite,indirect,possible
            $<TARGET_FILE:vizir_valgrind_highlight> $<TARGET_FILE:module> ${vizir_valgrind_dir})
  set_tests_properties(valgrind_highlight_each_depth PROPERTIES LABELS "reliability;valgrind")
endif()
