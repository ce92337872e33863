# The platform's source folders the device build and the policy are checked against (bionic's
# headers and libc.map.txt, libcutils, the SELinux policy, the build system's rules, the
# dependencies' Android.bp), sourced after fail() is defined. platform_dir ARG prints the folder:
# ARG when given, else $OVEL_PLATFORM_DIR; it fails, saying so, when neither names one.
platform_dir() {
  local dir=${1:-${OVEL_PLATFORM_DIR:-}}
  [ -n "$dir" ] || fail "no platform source folder: give it as the argument or in OVEL_PLATFORM_DIR
  (a folder with bionic/, system_core/, sepolicy/, build_soong/, external_expat/, external_zlib/
  from the platform's tree; .ci/run passes one)"
  local part
  for part in bionic/libc/include bionic/libc/libc.map.txt system_core/libcutils/include \
    sepolicy/public sepolicy/private build_soong/cc external_expat/Android.bp \
    external_zlib/Android.bp; do
    [ -e "$dir/$part" ] || fail "the platform source folder $dir has no $part"
  done
  (cd "$dir" && pwd)
}
