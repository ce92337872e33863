#!/usr/bin/env bash
# Runs PROGRAM as the README runs it and fails unless it prints exactly the file EXPECTED.
# With a device directory and a property file, on that device (OVEL_DEVICE_ROOT,
# OVEL_PROPERTY_FILE); with neither, as a host process without those variables.
# OVEL_EXAMPLE_EMULATOR, when set, is the command PROGRAM runs under (qemu-user for a cross build,
# valgrind), its words apart.
# Usage: run_example.sh PROGRAM EXPECTED [DEVICE_ROOT PROPERTY_FILE]
set -euo pipefail
program=$1
expected=$2
read -r -a emulator <<<"${OVEL_EXAMPLE_EMULATOR:-}"
if [ $# -ge 4 ]; then
  run=(env OVEL_DEVICE_ROOT="$3" OVEL_PROPERTY_FILE="$4")
else
  run=(env -u OVEL_DEVICE_ROOT -u OVEL_PROPERTY_FILE)
fi
run+=("${emulator[@]}" "$program")
# Its exit status is compared too, as a last line.
output=$(
  set +e
  "${run[@]}"
  echo "exit $?"
)
if ! diff -u --label "$expected" --label "$program" <(cat "$expected" && echo "exit 0") \
  <(printf '%s\n' "$output") >&2; then
  echo "run_example: $program does not print $expected (above; the last line is its exit status)" >&2
  exit 1
fi
