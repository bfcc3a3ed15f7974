# Writes the completion script of one shell, as the built program prints it:
#   cmake -DPROGRAM=path/to/vizir -DSHELL_NAME=bash -DOUTPUT=path/to/script -P write_completion.cmake
execute_process(COMMAND ${PROGRAM} completion ${SHELL_NAME}
  OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
