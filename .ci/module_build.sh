# What .ci/host_clang.sh and .ci/device_compile.sh share, sourced by both after they define fail().

bp() { python3 .ci/blueprint.py get "$@"; }

# The -l options for the shared_libs of Android.bp's module $1 in variant $2 (android or host).
link_libs() {
  for lib in $(bp "$1" "$2" shared_libs); do echo "-l${lib#lib}"; done | sort -u
}

# Runs ninja with the arguments after the first three, its output into the log $1. Fails with $2
# when a step fails and with $3 when any warning was printed: warnings count as failures even
# where a module's flags leave them warnings.
ninja_without_warnings() {
  local log=$1 failed=$2 warned=$3
  shift 3
  ninja "$@" --quiet >"$log" 2>&1 || { cat "$log" >&2; fail "$failed"; }
  if grep -q "warning:" "$log"; then
    cat "$log" >&2
    fail "$warned (above)"
  fi
}
