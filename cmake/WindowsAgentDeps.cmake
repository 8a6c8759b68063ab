include_guard(GLOBAL)
# What the agent needs that Debian packages for Linux only. RE2 (linear-time
# scenario patterns) is built from Debian's own source package once per
# build tree; nlohmann-json is headers alone and taken from the system.
include(ExternalProject)

# Sets VAR (a cache path) to the unpacked tree of Debian's source package
# NAME. Configuring never downloads: scripts/fetch-debian-source fetches
# the packages once, in the install step, and prints the -DVAR=DIR options;
# scripts/test and scripts/package-windows pass them. A new package is a
# line in DEBIAN_SOURCE_PACKAGES (scripts/lib/common.sh) and a call here.
function(vpos_debian_source name var)
  set(${var} "" CACHE PATH "Unpacked Debian ${name} source (scripts/fetch-debian-source)")
  if(NOT IS_DIRECTORY "${${var}}")
    message(FATAL_ERROR
            "The Windows build compiles Debian's ${name} source, and ${var} names no unpacked "
            "copy of it (\"${${var}}\"). Fetch the sources once, with the network, by running "
            "scripts/fetch-debian-source: it prints the options to pass here.")
  endif()
endfunction()

vpos_debian_source(re2 VPOS_RE2_SOURCE)

# Debian's source leaves out the generated Unicode and Perl class tables;
# its own build makes them from the unicode-data package, and so does this,
# in a copy inside the build tree: the fetched sources stay as fetched,
# shared by every tree.
set(re2_source ${CMAKE_BINARY_DIR}/_deps/re2-source)
file(COPY ${VPOS_RE2_SOURCE}/ DESTINATION ${re2_source})
foreach(generated perl_groups unicode_groups unicode_casefold)
  if(NOT EXISTS ${re2_source}/re2/${generated}.cc)
    if(generated STREQUAL perl_groups)
      set(generator perl ${re2_source}/re2/make_perl_groups.pl)
    else()
      set(generator python3 ${re2_source}/re2/make_${generated}.py)
    endif()
    execute_process(COMMAND ${generator} OUTPUT_FILE ${re2_source}/re2/${generated}.cc
                    WORKING_DIRECTORY ${re2_source} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE ${re2_source}/re2/${generated}.cc)
      message(FATAL_ERROR "Could not generate re2/${generated}.cc (needs perl, python3-six, unicode-data)")
    endif()
  endif()
endforeach()

get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
set(re2_prefix ${CMAKE_BINARY_DIR}/_deps/re2)
ExternalProject_Add(re2_cross
  SOURCE_DIR ${re2_source}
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

# The control interface's request parser: llhttp's C sources, which Debian
# ships for Node (node-llhttp) and which need nothing of the system but the
# C library. src/agent compiles them with the cross compiler, as on Linux.
set(VPOS_LLHTTP_SOURCE /usr/share/llhttp CACHE PATH "llhttp's C sources (Debian node-llhttp)")
set(VPOS_LLHTTP_INCLUDE /usr/share/include/llhttp CACHE PATH "llhttp.h (Debian node-llhttp)")
