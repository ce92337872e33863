#!/usr/bin/env bash
# Fails unless README.md prints every file it names as it is: a line `<!-- PATH -->` followed by a
# fenced block holds the file PATH (from the checkout's top) byte for byte. The files are what the
# tests build and run, so the README shows exactly what was tested.
# Usage: readme_check.sh README.md (the paths it names are taken from its directory)
set -euo pipefail
readme=$1
top=$(dirname "$readme")

mapfile -t paths < <(sed -n 's/^<!-- \([^ ]*\) -->$/\1/p' "$readme")
[ ${#paths[@]} -gt 0 ] || { echo "$readme: no <!-- PATH --> marker" >&2; exit 1; }
block=$(mktemp)
trap 'rm -f "$block"' EXIT
status=0
for path in "${paths[@]}"; do
  # The block after the marker, byte for byte: the fence must follow on the next line.
  awk -v marker="<!-- $path -->" '
    state == 0 && $0 == marker { state = 1; next }
    state == 1 { if ($0 !~ /^```/) exit 3; state = 2; next }
    state == 2 { if ($0 == "```") { state = 3; exit } print }
    END { exit state == 3 ? 0 : 3 }' "$readme" >"$block" || {
    echo "$readme: <!-- $path --> is not followed by a whole fenced block" >&2
    status=1
    continue
  }
  if ! diff -u --label "$path" --label "$readme" "$top/$path" "$block" >&2; then
    echo "$readme: the block after <!-- $path --> is not $path (above)" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "readme: ${#paths[@]} blocks are their files: ${paths[*]}"
exit $status
