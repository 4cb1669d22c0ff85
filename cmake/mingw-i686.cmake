# The 32-bit Windows build: the release kestrumloader.exe.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
