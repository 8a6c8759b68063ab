include_guard(GLOBAL)
# What the agent needs that Debian packages for Linux only. RE2 (linear-time
# scenario patterns) is built from Debian's own source package once per
# build tree; nlohmann-json is headers alone and taken from the system.
include(ExternalProject)

# Sets VAR (a cache path) to Debian's source package NAME, unpacked once
# per build tree with scripts/fetch-debian-source; a path given beforehand
# is taken as it is.
function(vpos_debian_source name var)
  set(${var} "" CACHE PATH "Unpacked ${name} source; fetched from Debian when empty")
  if(${var})
    return()
  endif()
  set(fetched ${CMAKE_BINARY_DIR}/_deps/${name}-debian)
  file(GLOB unpacked LIST_DIRECTORIES true ${fetched}/${name}-*)
  list(FILTER unpacked EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
  if(NOT unpacked)
    message(STATUS "Fetching Debian's ${name} source into ${fetched}")
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source ${name} ${fetched}
                    OUTPUT_VARIABLE unpacked OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT unpacked)
      message(FATAL_ERROR "Could not fetch Debian's ${name} source (set ${var})")
    endif()
  endif()
  list(GET unpacked 0 unpacked)
  set(${var} ${unpacked} CACHE PATH "Unpacked ${name} source; fetched from Debian when empty" FORCE)
endfunction()

vpos_debian_source(re2 VPOS_RE2_SOURCE)

# Debian's source leaves out the generated Unicode and Perl class tables;
# its own build makes them from the unicode-data package, and so does this.
foreach(generated perl_groups unicode_groups unicode_casefold)
  if(NOT EXISTS ${VPOS_RE2_SOURCE}/re2/${generated}.cc)
    if(generated STREQUAL perl_groups)
      set(generator perl ${VPOS_RE2_SOURCE}/re2/make_perl_groups.pl)
    else()
      set(generator python3 ${VPOS_RE2_SOURCE}/re2/make_${generated}.py)
    endif()
    execute_process(COMMAND ${generator} OUTPUT_FILE ${VPOS_RE2_SOURCE}/re2/${generated}.cc
                    WORKING_DIRECTORY ${VPOS_RE2_SOURCE} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE ${VPOS_RE2_SOURCE}/re2/${generated}.cc)
      message(FATAL_ERROR "Could not generate re2/${generated}.cc (needs perl, python3-six, unicode-data)")
    endif()
  endif()
endforeach()

get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
set(re2_prefix ${CMAKE_BINARY_DIR}/_deps/re2)
ExternalProject_Add(re2_cross
  SOURCE_DIR ${VPOS_RE2_SOURCE}
  BINARY_DIR ${re2_prefix}/build
  INSTALL_DIR ${re2_prefix}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
             -DRE2_BUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
             -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  BUILD_BYPRODUCTS ${re2_prefix}/lib/libre2.a
  UPDATE_COMMAND ""
  EXCLUDE_FROM_ALL TRUE)
file(MAKE_DIRECTORY ${re2_prefix}/include)
add_library(vpos_re2 STATIC IMPORTED GLOBAL)
set_target_properties(vpos_re2 PROPERTIES IMPORTED_LOCATION ${re2_prefix}/lib/libre2.a
                                          INTERFACE_INCLUDE_DIRECTORIES ${re2_prefix}/include)
add_dependencies(vpos_re2 re2_cross)
add_library(PkgConfig::RE2 ALIAS vpos_re2)

# The system's nlohmann headers alone, not the rest of /usr/include.
set(json_include ${CMAKE_BINARY_DIR}/_deps/nlohmann-include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
add_library(vpos_nlohmann_json INTERFACE)
target_include_directories(vpos_nlohmann_json SYSTEM INTERFACE ${json_include})
add_library(nlohmann_json::nlohmann_json ALIAS vpos_nlohmann_json)

# The control interface's HTTP library: Debian ships it for Linux as a
# compiled library; its source package holds the whole header, which
# builds for Windows as it stands.
vpos_debian_source(cpp-httplib VPOS_HTTPLIB_SOURCE)
add_library(vpos_httplib INTERFACE)
target_include_directories(vpos_httplib SYSTEM INTERFACE ${VPOS_HTTPLIB_SOURCE})
target_link_libraries(vpos_httplib INTERFACE ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS vpos_httplib)
