# Runs widl and fails on any diagnostic it prints: a warning such as "duplicate uuid" means a
# type library with a wrong id (see the forward declaration in the IDL). The one exception: with
# more than one dispinterface widl meets stdole's library and IDispatch both through the import
# and through each dispinterface's implied base, and says so; those two ids are stdole's own.
execute_process(
  COMMAND ${WIDL} -I${WIDL_IDL_DIR} -L${WIDL_TLB_DIR} --win64 -t -o ${WIDL_OUTPUT} ${WIDL_INPUT}
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err)
set(_said "${_out}${_err}")
string(REGEX REPLACE
  "warning: duplicate uuid {000204[03]0-0000-0000-c000-000000000046}\n" "" _said "${_said}")
if(NOT _rc EQUAL 0 OR NOT "${_said}" STREQUAL "")
  file(REMOVE ${WIDL_OUTPUT})
  message(FATAL_ERROR "widl failed or warned:\n${_out}${_err}")
endif()
