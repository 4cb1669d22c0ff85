# Shared by the mingw-w64 toolchain files: set KL_MINGW_TRIPLE first.
# The posix thread flavour is named in full: the win32 flavour of this GCC
# has no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
