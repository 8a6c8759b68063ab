# The Windows build: the library as a drop-in DLL, vpos-send beside it and,
# for 64 bits, the agent and the test clients. Debian packages no Qt for
# Windows, so the console is not part of it. Tests run the .exe files under
# 64-bit Wine, in a prefix of their own inside this tree.
# __USE_MINGW_ANSI_STDIO: the C99 printf family (%zu) rather than msvcrt's;
# _POSIX_THREAD_SAFE_FUNCTIONS: localtime_r, as on Linux.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1
                        _POSIX_THREAD_SAFE_FUNCTIONS)

add_subdirectory(src/message)
add_subdirectory(src/platform)
add_subdirectory(src/library)

# vpos-send.exe, for both widths: the text side is standard C++, and what it
# takes beyond that is built from Debian's sources.
include(${CMAKE_SOURCE_DIR}/cmake/WindowsTextDeps.cmake)
add_subdirectory(src/transactions)
add_subdirectory(src/link)
add_subdirectory(src/cli)
# The agent for 64-bit Windows only: every Windows that runs a POS runs it.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_subdirectory(src/agent)
endif()

find_program(VPOS_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VPOS_WINE64 NAMES wine64)
if(VPOS_WINE64 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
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
