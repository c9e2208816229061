# Cross-compiling the Windows modules with mingw-w64 for x86-64.
set(MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
