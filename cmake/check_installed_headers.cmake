cmake_minimum_required(VERSION 3.25)
# Installs the development component of BUILD_DIR into PREFIX and compiles every header of
# HEADERS alone, as a program that includes only it would, against PREFIX/INCLUDE_DIR and
# PREFIX/INCLUDE_DIR/vizir. Also fails when the installed tree holds a header not in HEADERS.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                  --component development
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing into ${PREFIX} failed")
endif()
set(root ${PREFIX}/${INCLUDE_DIR}/vizir)
file(GLOB_RECURSE installed RELATIVE ${root} ${root}/*.h)
foreach(header IN LISTS installed)
  if(NOT header IN_LIST HEADERS)
    message(FATAL_ERROR "installed but not public: ${header}")
  endif()
endforeach()
set(failed "")
foreach(header IN LISTS HEADERS)
  if(NOT EXISTS ${root}/${header})
    message(FATAL_ERROR "public but not installed: ${header}")
  endif()
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${PREFIX}/check/${name}.cpp)
  file(WRITE ${source} "#include <vizir/${header}>\n")
  execute_process(COMMAND ${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                    -I${PREFIX}/${INCLUDE_DIR} -I${root} ${source}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(APPEND failed ${header})
    message("${header} does not compile alone as installed:\n${errors}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "headers that do not compile alone: ${failed}")
endif()
message(STATUS "every public header compiles alone as installed")
