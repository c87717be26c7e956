# nlohmann/json, header-only (Debian's nlohmann-json3-dev, MSYS2's mingw-w64-i686-nlohmann-json):
# usbuart-emu writes its --json events with it, and the tests read them back with it. A cross
# build must never search all of /usr/include (it holds the Linux C library's headers, which
# would stand in for MinGW's), so it gets a folder of its own in the build tree that holds this
# library alone.
set(BROVANT_NLOHMANN_JSON_DIR "" CACHE PATH "The folder of nlohmann/json's headers (json.hpp)")
set(nlohmann_json_dir ${BROVANT_NLOHMANN_JSON_DIR})
if(NOT nlohmann_json_dir)
  if(CMAKE_CROSSCOMPILING)
    set(nlohmann_json_dir /usr/include/nlohmann)
  else()
    find_path(nlohmann_json_include nlohmann/json.hpp)
    set(nlohmann_json_dir ${nlohmann_json_include}/nlohmann)
  endif()
endif()
if(NOT EXISTS ${nlohmann_json_dir}/json.hpp)
  message(FATAL_ERROR "nlohmann/json is missing (no ${nlohmann_json_dir}/json.hpp): install "
    "nlohmann-json3-dev (tools/setup-deps does), or mingw-w64-i686-nlohmann-json in MSYS2, or "
    "name its folder with -DBROVANT_NLOHMANN_JSON_DIR=...")
endif()
add_library(nlohmann_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(alone ${CMAKE_BINARY_DIR}/nlohmann_json/include)
  file(MAKE_DIRECTORY ${alone})
  file(CREATE_LINK ${nlohmann_json_dir} ${alone}/nlohmann SYMBOLIC)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${alone})
else()
  get_filename_component(parent ${nlohmann_json_dir} DIRECTORY)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${parent})
endif()
