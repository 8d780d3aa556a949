# Cross-building the Windows programs with Debian's MinGW-w64 (the posix thread model, so that
# std::thread and std::mutex work). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_pw_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_pw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_pw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_pw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no MinGW DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine; tools/wine-run takes WINEPREFIX from the caller.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
