#!/usr/bin/env bash
# CI: fails when a C or C++ file tracked by git is not laid out as the root .clang-format says.
# Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || bash scripts/setup.sh clang-format
# Every tracked C/C++ source is hand-written; a generated or fixture file would be excluded here
# with a ':!:path' exclusion. Tables that need their own alignment use // clang-format off.
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -eq 0 ] && exit 0
clang-format --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files formatted as .clang-format says"
