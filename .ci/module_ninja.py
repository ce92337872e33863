#!/usr/bin/env python3
"""Writes a ninja file that compiles Android.bp modules as the platform's build does.

  module_ninja.py NINJA_FILE OUT_DIR VARIANT "TAGS" "COMPILER" "EXTRA" MODULE...

Each source of each MODULE's VARIANT (android or host), as Android.bp lists it after its defaults
and target blocks, is compiled by COMPILER with: the platform's global flags for TAGS
(.ci/platform_flags.md), the module's cpp_std, cflags and cppflags, the platform's no-override
flags, the module's include directories, then EXTRA (the system include directories of the
build machine). Objects go to OUT_DIR/MODULE/, their list to OUT_DIR/MODULE/objects. Nothing here
names a source: moving a file in Android.bp moves it here.
"""
import os
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import blueprint  # noqa: E402


def platform_flags(stage, tags):
    out = subprocess.run([sys.executable, os.path.join(HERE, "platform_flags.py"), stage, *tags],
                         check=True, capture_output=True, text=True).stdout
    return out.split()


def main(argv):
    if len(argv) < 8:
        print(__doc__, file=sys.stderr)
        return 2
    ninja_file, out_dir, variant, tags, compiler, extra = argv[1:7]
    modules = argv[7:]
    root = os.path.dirname(HERE)
    bp = blueprint.Blueprint(open(os.path.join(root, "Android.bp")).read())
    tags = tags.split() + ["c++"]
    early, late = platform_flags("global", tags), platform_flags("late", tags)
    quote = lambda words: " ".join(shlex.quote(word).replace("$", "$$") for word in words)
    lines = [
        "rule cxx",
        "  command = $compiler -MD -MF $out.d $flags -c $in -o $out",
        "  depfile = $out.d",
        "  deps = gcc",
        "  description = $module: $in",
        f"compiler = {compiler}",
    ]
    for module in modules:
        get = lambda prop: bp.get(module, variant, prop)
        std = get("cpp_std") or ["gnu++20"]
        includes = []
        for directory in get("local_include_dirs") + get("export_include_dirs"):
            includes.append("-I" + os.path.join(root, directory))
        flags = (early + [f"-std={std[0]}"] + get("cflags") + get("cppflags") + late + includes +
                 shlex.split(extra))
        module_dir = os.path.join(out_dir, module)
        os.makedirs(module_dir, exist_ok=True)
        objects = []
        for source in get("srcs"):
            obj = os.path.join(module_dir, source.replace("/", "_") + ".o")
            objects.append(obj)
            lines += [f"build {obj}: cxx {os.path.join(root, source)}",
                      f"  flags = {quote(flags)}", f"  module = {module}"]
        with open(os.path.join(module_dir, "objects"), "w") as listing:
            listing.write("".join(obj + "\n" for obj in objects))
    with open(ninja_file, "w") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
