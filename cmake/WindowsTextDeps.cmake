# What vpos-send needs for Windows beside the agent's own (nlohmann-json and
# cpp-httplib from cmake/WindowsAgentDeps.cmake): pugixml, built from
# Debian's source package, and CLI11, headers alone from the system.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsAgentDeps.cmake)

vpos_debian_source(pugixml VPOS_PUGIXML_SOURCE)
add_library(vpos_pugixml STATIC ${VPOS_PUGIXML_SOURCE}/src/pugixml.cpp)
target_include_directories(vpos_pugixml SYSTEM PUBLIC ${VPOS_PUGIXML_SOURCE}/src)

# The system's CLI11 headers alone, not the rest of /usr/include.
set(cli11_include ${CMAKE_BINARY_DIR}/_deps/cli11-include)
file(MAKE_DIRECTORY ${cli11_include})
file(CREATE_LINK /usr/include/CLI ${cli11_include}/CLI SYMBOLIC)
add_library(vpos_cli11 INTERFACE)
target_include_directories(vpos_cli11 SYSTEM INTERFACE ${cli11_include})
