# Instrumented builds, chosen with VIZIR_SANITIZE:
#   address  AddressSanitizer and UndefinedBehaviorSanitizer; the first report ends the
#            program (-fno-sanitize-recover=all), and libstdc++ checks its own bounds
#   thread   ThreadSanitizer
#   fuzzer   as address, plus the coverage instrumentation libFuzzer steers by (clang);
#            fuzz/ adds the fuzz targets
# Included from the top-level CMakeLists.txt before any target exists, so that the
# library, the module, the CLI and the tests are all built the same way.
set(VIZIR_SANITIZE "" CACHE STRING "Instrumented build: address, thread or fuzzer (empty: none)")
set_property(CACHE VIZIR_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

if(VIZIR_SANITIZE STREQUAL "")
  return()
endif()

set(vizir_sanitize_common -g -fno-omit-frame-pointer)
set(vizir_asan_ubsan
  -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)

if(VIZIR_SANITIZE STREQUAL "address")
  add_compile_options(${vizir_sanitize_common} ${vizir_asan_ubsan})
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(${vizir_asan_ubsan})
  # With the address sanitizer GCC 12 reports uninitialised members inside libstdc++ that are
  # not (std::regex's automaton, std::function moves); the release build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(VIZIR_SANITIZE STREQUAL "thread")
  add_compile_options(${vizir_sanitize_common} -fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(VIZIR_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VIZIR_SANITIZE=fuzzer needs clang (libFuzzer); use the fuzz preset")
  endif()
  add_compile_options(${vizir_sanitize_common} ${vizir_asan_ubsan} -fsanitize=fuzzer-no-link)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(${vizir_asan_ubsan})
  set(VIZIR_BUILD_FUZZERS ON)
else()
  message(FATAL_ERROR "VIZIR_SANITIZE must be empty, address, thread or fuzzer")
endif()
message(STATUS "Sanitized build: ${VIZIR_SANITIZE}")
