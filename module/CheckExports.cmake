# Fails unless the shared library at LIBRARY exports exactly the four entry points of a COM
# server: everything else of the component stays inside it.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" _lines "${_out}")
set(_names "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^[0-9a-f]+ ([A-Za-z]) (.*)$" "\\1;\\2" _parts "${_line}")
  list(GET _parts 0 _kind)
  list(GET _parts 1 _name)
  # Version-script bookkeeping (the node name) is not a symbol of the component.
  if(NOT _kind STREQUAL "A")
    list(APPEND _names ${_name})
  endif()
endforeach()
list(SORT _names)
set(_wanted DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT _names STREQUAL _wanted)
  message(FATAL_ERROR "exports: ${_names}; wanted only: ${_wanted}")
endif()
message(STATUS "exports only: ${_names}")
