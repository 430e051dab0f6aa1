# Checks one XML fixture with xmllint: FILE must be well-formed unless BROKEN is set, and
# must not be when it is. Touches STAMP on success.
execute_process(COMMAND ${XMLLINT} --noout ${FILE} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(BROKEN AND rc EQUAL 0)
  message(FATAL_ERROR "${FILE} is well-formed but is meant to be broken")
elseif(NOT BROKEN AND NOT rc EQUAL 0)
  message(FATAL_ERROR "${FILE} is not well-formed")
endif()
file(TOUCH ${STAMP})
