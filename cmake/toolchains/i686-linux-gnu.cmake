# 32-bit x86 (i386): Debian's cross compiler and multiarch libraries.
# scripts/cross_test.sh i686 builds with it and runs the tests natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# FindEXPAT asks pkg-config first; the host's would hand out the host's flags.
set(PKG_CONFIG_EXECUTABLE i686-linux-gnu-pkg-config)
# An x86-64 kernel runs 32-bit x86 programs itself: no emulator.
