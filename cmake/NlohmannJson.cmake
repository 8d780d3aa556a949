# nlohmann-json, header-only, from Debian's package (nlohmann-json3-dev) for both builds. The
# cross build must not see /usr/include as a whole (glibc's headers would shadow MinGW's), so
# it gets a folder of its own that holds only the library's headers.
if(NOT WIN32)
  find_package(nlohmann_json 3.10 REQUIRED)
elseif(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(PW_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(_pw_nlohmann_dir ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${_pw_nlohmann_dir})
  file(CREATE_LINK ${PW_NLOHMANN_INCLUDE}/nlohmann ${_pw_nlohmann_dir}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_pw_nlohmann_dir}
    INTERFACE_INCLUDE_DIRECTORIES ${_pw_nlohmann_dir})
endif()
