#!/usr/bin/env python3
"""Reads the platform's flags from .ci/platform_flags.md, the one table of them.

  platform_flags.py STAGE TAG...   the flags, one a line and in table order, of every row of STAGE
                                   (global, late or link) whose tags are all among TAG... and
                                   which Debian's toolchain takes (here: yes)
  platform_flags.py check          every row well formed: known stage and tags, a source, a
                                   reason for each flag left out
"""
import os
import sys

STAGES = ("global", "late", "link")
TAGS = {"all", "device", "host", "arm64", "arm", "x86_64", "vendor", "product", "c++", "binary",
        "shared"}
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "platform_flags.md")


def rows():
    """(line number, stage, tags, flags, source, here) for each row of the table."""
    found = []
    for number, line in enumerate(open(TABLE), 1):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) != 5 or cells[0] in ("stage", "") or \
                set(cells[0]) <= set("- "):
            continue
        stage, tags, flags, source, here = cells
        found.append((number, stage, set(tags.split()), flags.split(), source, here))
    return found


def check():
    errors = []
    table = rows()
    if not table:
        errors.append("no rows")
    for number, stage, tags, flags, source, here in table:
        where = f"{TABLE}:{number}"
        if stage not in STAGES:
            errors.append(f"{where}: unknown stage {stage!r}")
        if not tags or tags - TAGS:
            errors.append(f"{where}: unknown tags {sorted(tags - TAGS) or 'none'}")
        if not flags or not all(flag.startswith("-") for flag in flags[:1]):
            errors.append(f"{where}: no flag")
        if not source:
            errors.append(f"{where}: no source")
        if not (here.startswith("yes") or (here.startswith("no: ") and len(here) > 8)):
            errors.append(f"{where}: here is {here!r}, not yes or 'no: why'")
    for error in errors:
        print(f"platform_flags: {error}", file=sys.stderr)
    return 1 if errors else 0


def main(argv):
    if argv[1:] == ["check"]:
        return check()
    if len(argv) < 3 or argv[1] not in STAGES or set(argv[2:]) - TAGS:
        print(__doc__, file=sys.stderr)
        return 2
    wanted = set(argv[2:]) | {"all"}
    for _, stage, tags, flags, _, here in rows():
        if stage == argv[1] and tags <= wanted and here.startswith("yes"):
            print(*flags, sep="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
