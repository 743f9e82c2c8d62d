# Fails unless the library LIBRARY exports exactly one symbol, InitializePrintMonitor2.
# Run with -DNM=<nm> -DLIBRARY=<file>.
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; absolute symbols (type A) name version nodes, not code or data.
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^ ]+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exported "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
if(NOT exported STREQUAL "InitializePrintMonitor2")
  message(FATAL_ERROR "${LIBRARY} exports [${exported}], expected only InitializePrintMonitor2")
endif()
message(STATUS "${LIBRARY} exports only InitializePrintMonitor2")
