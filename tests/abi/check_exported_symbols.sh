#!/usr/bin/env bash
# Compares the names the shared library exports with the lists it is built to export
# (cmake/exported_symbols.txt, and in host builds cmake/exported_symbols_host.txt).
# usage: check_exported_symbols.sh NM LIBRARY LIST...
#
# Names are demangled and sorted, each listed once (a constructor's two entry points read alike).
# Left out, as nothing of the library's own: the linker's section markers, and what sanitizer or
# coverage instrumentation adds. Library-specific spellings are read as the lists write them:
# FILE for the C library's own name of its struct (glibc's _IO_FILE, __sFILE elsewhere), std:: for
# the C++ library's inline namespaces (libstdc++'s __cxx11, libc++'s __1).
set -euo pipefail
nm_tool=${1:-nm}
library=$2
shift 2
export LC_ALL=C

actual=$("$nm_tool" -DC --defined-only "$library" \
  | sed -E 's/^[0-9a-fA-F]* +[A-Za-z] +//' \
  | sed -E 's/\b(_IO_FILE|__sFILE)\*/FILE*/g; s/std::(__cxx11|__1)::/std::/g' \
  | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' \
  | grep -Ev '^_*(asan|odr_asan|ubsan|tsan|msan|lsan|sanitizer|gcov|llvm_profile)' \
  | sort -u)
wanted=$(cat "$@" | grep -Ev '^(#|$)' | sort -u)

leaked=$(comm -23 <(printf '%s\n' "$actual") <(printf '%s\n' "$wanted"))
missing=$(comm -13 <(printf '%s\n' "$actual") <(printf '%s\n' "$wanted"))
if [ -z "$leaked" ] && [ -z "$missing" ]; then
  echo "exported symbols: $(printf '%s\n' "$actual" | wc -l) names, as expected"
  exit 0
fi
if [ -n "$leaked" ]; then
  echo "exported but not part of the public interface (mark them hidden):"
  printf '%s\n' "$leaked" | sed 's/^/  /'
fi
if [ -n "$missing" ]; then
  echo "part of the public interface but not exported (OVEL_EXPORT missing?):"
  printf '%s\n' "$missing" | sed 's/^/  /'
fi
echo "If the public interface changed on purpose, update $*."
exit 1
