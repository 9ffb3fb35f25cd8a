# Runs widl and fails on any diagnostic it prints: a warning such as "duplicate uuid" means a
# type library with a wrong id (see the forward declaration in the IDL).
execute_process(
  COMMAND ${WIDL} -I${WIDL_IDL_DIR} -L${WIDL_TLB_DIR} --win64 -t -o ${WIDL_OUTPUT} ${WIDL_INPUT}
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0 OR NOT "${_out}${_err}" STREQUAL "")
  file(REMOVE ${WIDL_OUTPUT})
  message(FATAL_ERROR "widl failed or warned:\n${_out}${_err}")
endif()
