# 64-bit ARM (arm64): Debian's cross compiler and multiarch libraries.
# scripts/cross_test.sh aarch64 builds with it and runs the tests under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# FindEXPAT asks pkg-config first; the host's would hand out the host's flags.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)
# -L /: the multiarch loader and libraries under / (a cross sysroot's loader mixed with the
# multiarch libc hangs in pthread_create).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
