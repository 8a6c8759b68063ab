# The Windows build: the library as a drop-in DLL, vpos-send beside it and,
# for 64 bits, the agent and the test clients. Debian packages no Qt for
# Windows, so the console is not part of it. Tests run the .exe files under
# 64-bit Wine, in a prefix of their own inside this tree.
# __USE_MINGW_ANSI_STDIO: the C99 printf family (%zu) rather than msvcrt's;
# _POSIX_THREAD_SAFE_FUNCTIONS: localtime_r, as on Linux.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1
                        _POSIX_THREAD_SAFE_FUNCTIONS)
# The same sources give the same bytes: no link time in the PE headers, and
# no checkout path in what the programs carry, no load address made from
# the output's path.
add_link_options(-Wl,--no-insert-timestamp -Wl,--disable-auto-image-base)
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Properties > Details for a program or DLL of the kit: the project's
# version, product and maker (the LICENSE's copyright line), the file's
# own name and DESCRIPTION. Every .exe and .dll that ships calls it.
#   vpos_windows_version_info(TARGET DESCRIPTION)
enable_language(RC)
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE vpos_copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9]+ " "" vpos_company "${vpos_copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
function(vpos_windows_version_info target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(rc_type VFT_DLL)
  elseif(type STREQUAL "EXECUTABLE")
    set(rc_type VFT_APP)
  else()
    message(FATAL_ERROR "vpos_windows_version_info: ${target} is neither a program nor a DLL")
  endif()
  set(rc_version ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set(rc_company "${vpos_company}")
  set(rc_copyright "${vpos_copyright}; MIT License")
  set(rc_product "vpos-console")
  set(rc_description "${description}")
  set(rc_internal ${target})
  set(rc_file "$<TARGET_FILE_NAME:${target}>")
  set(dir ${CMAKE_BINARY_DIR}/version-info)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in ${dir}/${target}.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/${target}.rc INPUT ${dir}/${target}.rc.in)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()

add_subdirectory(src/message)
add_subdirectory(src/platform)
add_subdirectory(src/library)

# vpos-send.exe, for both widths: the text side is standard C++, and what it
# takes beyond that is built from Debian's sources.
include(${CMAKE_SOURCE_DIR}/cmake/WindowsTextDeps.cmake)
add_subdirectory(src/transactions)
add_subdirectory(src/link)
add_subdirectory(src/cli)
vpos_windows_version_info(vpos-send "Virtual POS transactions from scripts and CI")
# The agent for 64-bit Windows only: every Windows that runs a POS runs it.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_subdirectory(src/agent)
  vpos_windows_version_info(virtual-agent "Virtual payment agent (simulator)")
endif()

# Wine of the tree's width runs its programs. 32-bit Wine (wine32:i386) is
# installed only where the kernel runs 32-bit code (scripts/test probes);
# without it the 32-bit tree's tests are the static ones.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(VPOS_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(VPOS_WINE64 NAMES wine64)
  set(VPOS_WINE ${VPOS_WINE64})
  set(VPOS_WINE_ARCH win64)
else()
  find_program(VPOS_WINE32 NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  set(VPOS_WINE ${VPOS_WINE32})
  set(VPOS_WINE_ARCH win32)
endif()
if(VPOS_WINE)
  set(VPOS_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_SOURCE_DIR}/tests/windows/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_subdirectory(bench/windows)
endif()

if(BUILD_TESTING)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
