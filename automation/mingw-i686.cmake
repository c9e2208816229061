# Cross-compiling the Windows modules with mingw-w64 for i686.
set(MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
