# Cross build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
# Usable on its own: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake ...
set(KORVANTA_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")

# SSE2, which every processor Windows 8 and later runs on has: the word scan
# then compares four words per instruction instead of one.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Tests run under Wine's 32-bit loader where the host kernel can start 32-bit processes.
find_program(KORVANTA_WINE NAMES wine)
if(KORVANTA_WINE)
    # Through a starter that keeps Wine's messages of a program that dies at start
    # (tests/wine/run-test-program.py says why).
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run-test-program.py;${KORVANTA_WINE}")
endif()
