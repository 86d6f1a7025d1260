# 32-bit ARM Linux, hard float (Debian's armhf), with Debian's cross compiler
# (g++-arm-linux-gnueabihf). The tool is linked fully static, so it runs on any armhf system,
# or under qemu-arm-static, without its libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# The note that GCC 7.1 changed how some arguments are passed on ARM concerns linking against
# code built before it; a static tool built whole by one compiler has none.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
