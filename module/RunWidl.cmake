# Runs widl and fails on any diagnostic it prints: a warning such as "duplicate uuid" means a
# type library with a wrong id (see the forward declaration in the IDL).
#
# The library's texts are stored in the ANSI code page the client's Windows runs with (GBK), so
# the IDL, written in UTF-8, is converted first.
find_program(ICONV iconv REQUIRED)
get_filename_component(_name ${WIDL_INPUT} NAME)
set(_converted ${WIDL_OUTPUT}.${_name})
execute_process(
  COMMAND ${ICONV} -f UTF-8 -t GBK ${WIDL_INPUT}
  OUTPUT_FILE ${_converted}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "iconv could not convert ${WIDL_INPUT} to GBK")
endif()
execute_process(
  COMMAND ${WIDL} -I${WIDL_IDL_DIR} -L${WIDL_TLB_DIR} --win64 -t -o ${WIDL_OUTPUT} ${_converted}
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0 OR NOT "${_out}${_err}" STREQUAL "")
  file(REMOVE ${WIDL_OUTPUT})
  message(FATAL_ERROR "widl failed or warned:\n${_out}${_err}")
endif()
