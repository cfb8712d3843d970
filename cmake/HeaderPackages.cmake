# CLI11 and nlohmann-json are header-only. A native build finds their
# packages; a cross build takes the same headers from the build machine
# through a folder that holds only them (never the machine's /usr/include,
# whose C library headers would hide the target's).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json REQUIRED)
  return()
endif()
set(TOLVAR_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the build machine keeps CLI11's and nlohmann-json's headers")
set(header_dir ${CMAKE_BINARY_DIR}/header-packages)
foreach(entry CLI11:CLI nlohmann_json:nlohmann)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 package)
  list(GET entry 1 folder)
  if(NOT EXISTS ${TOLVAR_HOST_INCLUDE_DIR}/${folder})
    message(FATAL_ERROR "${package}: no ${TOLVAR_HOST_INCLUDE_DIR}/${folder} (scripts/install-deps.sh installs it)")
  endif()
  file(MAKE_DIRECTORY ${header_dir}/${package})
  file(CREATE_LINK ${TOLVAR_HOST_INCLUDE_DIR}/${folder} ${header_dir}/${package}/${folder} SYMBOLIC)
  if(NOT TARGET ${package}::${package})
    add_library(${package}::${package} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${package}::${package} PROPERTIES
                          INTERFACE_INCLUDE_DIRECTORIES ${header_dir}/${package})
  endif()
endforeach()
