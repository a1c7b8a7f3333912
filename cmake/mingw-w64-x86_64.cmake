# Cross-builds arkiv.exe for 64-bit Windows on Linux with mingw-w64, using
# the compilers of the POSIX threading model (Debian's
# g++-mingw-w64-x86-64-posix), which have the full C++ thread library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARKIV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARKIV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARKIV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ARKIV_MINGW_PREFIX}-windres)

# Libraries and headers come from the cross environment only; programs that
# run during the build come from the host.
# The libraries that Debian has no mingw build of are built by
# scripts/deps.sh into build/mingw-deps.
set(CMAKE_FIND_ROOT_PATH /usr/${ARKIV_MINGW_PREFIX} ${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
