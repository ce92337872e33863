#!/usr/bin/env bash
# The manual page and the bash completion know every command and option the tool's help lists,
# the page renders without warnings, and the completion completes.
# Usage: manual_and_completion_test.sh OVELFEATURE MANUAL COMPLETION
set -euo pipefail
tool=$1 manual=$2 completion=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

help=$("$tool" --help)
# The usage that a command line without a command prints lists one command a line.
commands=$("$tool" 2>&1 | sed -n '/^commands:/,$s/^  \([a-z]*\).*/\1/p' || true)
options=$(grep -o -- '--[a-z]*' <<<"$help" | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || fail "nothing read from the tool's help"
for word in $commands $options; do
  # troff writes each '-' of an option as '\-'.
  grep -qF -- "${word//-/\\-}" "$manual" || fail "$word missing from the manual page"
  grep -q -- "$word" "$completion" || fail "$word missing from the completion"
done

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$manual" 2>&1)
  [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
else
  echo "groff not installed: rendering not checked"
fi

# shellcheck source=/dev/null
source "$completion"
complete_line() {  # the words of a command line, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ovelfeature
  echo "${COMPREPLY[*]}"
}
expect() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$expected" ] || fail "completing '$*': '$got', expected '$expected'"
}
expect "lint" ovelfeature li
expect "--sim --slot" ovelfeature get Tag --s
expect "--sim --slot" ovelfeature --root dir --prop a=b explain --s
expect "text json" ovelfeature --root dir dump --format ""
expect "1 2" ovelfeature lint --sim ""
expect "diff" ovelfeature help di

[ "$failures" -eq 0 ] || exit 1
echo "1 passed, 0 failed"
