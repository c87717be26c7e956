# nlohmann/json, header-only, from Debian's nlohmann-json3-dev: usbuart-emu writes its --json
# events with it, and the tests read them back with it. The cross builds must never search all of
# /usr/include (it holds the Linux C library's headers, which would stand in for MinGW's), so
# every tree gets a folder of its own in the build tree that holds this library alone.
set(BROVANT_NLOHMANN_JSON_DIR /usr/include/nlohmann CACHE PATH
  "The folder of nlohmann/json's headers (json.hpp)")
if(NOT EXISTS ${BROVANT_NLOHMANN_JSON_DIR}/json.hpp)
  message(FATAL_ERROR "nlohmann/json is missing (no ${BROVANT_NLOHMANN_JSON_DIR}/json.hpp): "
    "install nlohmann-json3-dev (tools/setup-deps does), or name its folder with "
    "-DBROVANT_NLOHMANN_JSON_DIR=...")
endif()
set(nlohmann_json_include ${CMAKE_BINARY_DIR}/nlohmann_json/include)
file(MAKE_DIRECTORY ${nlohmann_json_include})
file(CREATE_LINK ${BROVANT_NLOHMANN_JSON_DIR} ${nlohmann_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${nlohmann_json_include})
