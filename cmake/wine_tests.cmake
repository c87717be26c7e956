# The Wine tests run side by side, each in a Wine prefix of its own: the tree keeps a pool of
# prefixes (made once, by tools/wine-session, in wine/0, wine/1, ...), each with its own X server,
# desktop, fonts, emulated board's driver and session keeper. CTest hands each test one prefix of
# the pool through its resource allocation: the pool is the resource "wine" of wine-pool.json,
# which the presets give ctest, and tools/wine-run (the cross build's test launcher) runs the
# test's programs, and whatever they start, in the prefix CTest named. Without that file (ctest
# without a preset and without --resource-spec-file) every test runs in prefix 0, so one at a
# time (-j1) only.

# Sized by the CPUs of the machine the tree is configured on: a Wine test keeps one or two of them
# busy (its programs and the Wine server), and the two compilers' loops may run at once.
if(NOT BROVANT_WINE_POOL)
  cmake_host_system_information(RESULT cpus QUERY NUMBER_OF_LOGICAL_CORES)
  execute_process(COMMAND nproc OUTPUT_VARIABLE usable OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(NOT failed AND usable)
    set(cpus ${usable})  # what this process may use (taskset), not what the machine has
  endif()
  math(EXPR pool "${cpus} / 3")
  if(pool LESS 2)
    set(pool 2)
  elseif(pool GREATER 6)
    set(pool 6)
  endif()
  set(BROVANT_WINE_POOL ${pool} CACHE STRING "How many Wine prefixes this tree's tests run in at once")
endif()

set(ids)
math(EXPR last "${BROVANT_WINE_POOL} - 1")
foreach(id RANGE ${last})
  list(APPEND ids "{\"id\": \"${id}\", \"slots\": 1}")
endforeach()
list(JOIN ids ", " ids)
file(WRITE ${CMAKE_BINARY_DIR}/wine-pool.json
  "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"wine\": [${ids}]}]}\n")

# Brings up every prefix of the pool before the first Wine test and ends them after the last.
set(session ${PROJECT_SOURCE_DIR}/tools/wine-session)
add_test(NAME wine_session_start COMMAND ${session} start ${CMAKE_BINARY_DIR} ${BROVANT_WINE_POOL})
add_test(NAME wine_session_stop COMMAND ${session} stop ${CMAKE_BINARY_DIR})
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine)

# A test whose COMMAND runs Windows programs (through tools/wine-run, or as a target of this tree,
# which CTest runs through it): it gets one prefix of the pool to itself for as long as it runs.
# The prefix has the driver installed and no board plugged; a test leaves it so.
function(brovant_wine_command name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TIMEOUT" "COMMAND")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(where)
  if(arg_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND} ${where})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine RESOURCE_GROUPS wine:1 TIMEOUT ${arg_TIMEOUT})
endfunction()

# A test program of the real DLL under Wine, made from the sources given, and its test.
function(brovant_wine_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE plugin_host)
  add_dependencies(${name} BROVANT_USB_UART)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  brovant_wine_command(${name} COMMAND ${name})
endfunction()
