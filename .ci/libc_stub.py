#!/usr/bin/env python3
"""What the device's libc exports to a module, read from bionic's own list of it.

  libc_stub.py MAP ARCH LEVEL OUT.c   writes a C file that defines every symbol of MAP
                                      (bionic/libc/libc.map.txt) that a module built for ARCH
                                      (arm, arm64, x86_64) at API LEVEL may link: the public
                                      version blocks only, each symbol present for ARCH and
                                      introduced at LEVEL or before. A library linked with
                                      --no-undefined against the stub built from it calls
                                      nothing that libc does not give it there.
  libc_stub.py level MAP              the newest API level MAP names: the platform's own, which a
                                      module with no min_sdk_version is built for

The blocks LIBC_PRIVATE, LIBC_PLATFORM and LIBC_DEPRECATED, and symbols marked `apex`, are the
platform's own and left out, as they are from the stubs a module links against.
"""
import re
import sys

ARCHES = {"arm", "arm64", "x86", "x86_64", "riscv64"}
# The letters and code names of the map's levels.
NAMED = {"N": 24, "O": 26, "P": 28, "Q": 29, "R": 30, "S": 31, "T": 33, "Tiramisu": 33,
         "U": 34, "UpsideDownCake": 34, "V": 35, "VanillaIceCream": 35}
PRIVATE_BLOCKS = {"LIBC_PRIVATE", "LIBC_PLATFORM", "LIBC_DEPRECATED"}


def level_of(value):
    return int(value) if value.isdigit() else NAMED[value]


def introduced(tags, arch):
    """The level the tags say, for arch; None when they name none."""
    found = None
    for tag in tags:
        name, _, value = tag.partition("=")
        if name == "introduced" and found is None:
            found = level_of(value)
        elif name == f"introduced-{arch}":
            return level_of(value)
    return found


def symbols(path, arch):
    """(name, level, is variable) of each symbol of the public blocks present for arch."""
    found = []
    block, block_level = None, 0
    for line in open(path):
        text, _, comment = line.partition("#")
        tags = comment.split()
        opening = re.match(r"\s*(\w+)\s*\{", text)
        if opening:
            block = opening.group(1)
            suffix = block.rpartition("_")[2]
            block_level = introduced(tags, arch) or NAMED.get(suffix, 0)
            continue
        if re.match(r"\s*\}", text):
            block = None
            continue
        entry = re.match(r"\s*([A-Za-z_]\w*);", text)
        if not entry or block is None or block in PRIVATE_BLOCKS or "apex" in tags:
            continue
        arches = ARCHES & set(tags)
        if arches and arch not in arches:
            continue
        level = max(block_level, introduced(tags, arch) or 0)
        found.append((entry.group(1), level, "var" in tags))
    return found


def newest_level(path):
    names = re.findall(r"introduced=(\w+)", open(path).read())
    return max(level_of(name) for name in names)


def main(argv):
    if len(argv) == 3 and argv[1] == "level":
        print(newest_level(argv[2]))
        return 0
    if len(argv) != 5 or argv[2] not in ARCHES or not argv[3].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    map_path, arch, level, out = argv[1], argv[2], int(argv[3]), argv[4]
    available = [(name, is_var) for name, at, is_var in symbols(map_path, arch) if at <= level]
    if not available:
        print(f"libc_stub: no symbol of {map_path} for {arch} at level {level}", file=sys.stderr)
        return 1
    with open(out, "w") as stub:
        stub.write(f"/* libc's exports for {arch} at API level {level}, from {map_path}. */\n")
        for name, is_var in sorted(set(available)):
            stub.write(f"int {name};\n" if is_var else f"void {name}(void) {{}}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
