# 32-bit ARM, hard float (armhf): Debian's cross compiler and multiarch libraries.
# scripts/cross_test.sh armhf builds with it and runs the tests under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# FindEXPAT asks pkg-config first; the host's would hand out the host's flags.
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config)
# -L /: the multiarch loader and libraries under / (a cross sysroot's loader mixed with the
# multiarch libc hangs in pthread_create).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
