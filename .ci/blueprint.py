#!/usr/bin/env python3
"""Reads Android.bp as a device tree's build does, for .ci/device_build.sh.

  blueprint.py get MODULE VARIANT PROPERTY   one value a line: the module's PROPERTY in VARIANT
                                             (android or host), defaults and target blocks merged
  blueprint.py check DEVICE_MAP HOST_MAP PLATFORM_DIR
        the whole file against CMake's lists, the files it names, the version scripts CMake
        generates (given) and the libraries the sources include; where the library is available,
        each with its reason, and no wider than what each library it links grants (their own
        Android.bp, found in the platform's sources PLATFORM_DIR); and TEST_MAPPING against the
        test modules
  blueprint.py self-test DEVICE_MAP HOST_MAP PLATFORM_DIR
        plants known faults in copies; each must fail check
"""
import json
import os
import re
import sys

# The target blocks each variant reads, as the platform's build merges them.
VARIANT_TARGETS = {
    "android": ["android", "not_windows"],
    "host": ["host", "host_linux", "linux_glibc", "not_windows"],
}
# What a shared library named in shared_libs is for: a source of the module includes its header.
LIBRARY_HEADERS = {
    "libexpat": "expat.h",
    "libz": "zlib.h",
    "libcutils": "cutils/properties.h",
}

# Where the library can be linked from, besides the system partition: each is decided, with a
# comment line above it that gives the reason.
AVAILABILITY = ("vendor_available", "product_available", "recovery_available",
                "ramdisk_available", "vendor_ramdisk_available", "apex_available")
# Folders of the platform's sources that hold no module a device library links.
NOT_MODULES = {"build_soong", "sepolicy", "bionic"}
# The modules device code links, directly or through the library.
LINKED_ON_DEVICE = ("libovelnativefeature", "libovelnativefeature_core")
APEX_NAME = re.compile(r"//apex_available:(platform|anyapex)|[a-z][a-z0-9_]*(\.[a-z0-9_]+)+")


class BlueprintError(Exception):
    pass


def parse(text):
    """The modules of a blueprint: [(type, properties)], values as str, bool, list or dict."""
    tokens = re.findall(r'"(?:[^"\\]|\\.)*"|//[^\n]*|[A-Za-z_][A-Za-z0-9_]*|[{}\[\]:,=+]|\S', text)
    tokens = [token for token in tokens if not token.startswith("//")]
    position = 0

    def take(expected=None):
        nonlocal position
        if position >= len(tokens):
            raise BlueprintError("unexpected end of file")
        token = tokens[position]
        if expected is not None and token != expected:
            raise BlueprintError(f"expected {expected!r}, got {token!r}")
        position += 1
        return token

    variables = {}

    def value():
        first = single()
        # Concatenation, as the platform's own files use it: lists or strings joined by +.
        while position < len(tokens) and tokens[position] == "+":
            take("+")
            first = first + single()
        return first

    def single():
        token = take()
        if token.startswith('"'):
            return token[1:-1]
        if token in variables:
            return variables[token]
        if token in ("true", "false"):
            return token == "true"
        if token == "[":
            items = []
            while tokens[position] != "]":
                items.append(value())
                if tokens[position] == ",":
                    take(",")
            take("]")
            return items
        if token == "{":
            return properties()
        raise BlueprintError(f"unexpected {token!r}")

    def properties():
        result = {}
        while tokens[position] != "}":
            key = take()
            take(":")
            result[key] = value()
            if tokens[position] == ",":
                take(",")
        take("}")
        return result

    modules = []
    while position < len(tokens):
        kind = take()
        if tokens[position] == "=":
            take("=")
            variables[kind] = value()
            continue
        take("{")
        modules.append((kind, properties()))
    return modules


def merge(into, extra):
    for key, item in extra.items():
        if isinstance(item, list):
            into[key] = into.get(key, []) + item
        elif isinstance(item, dict):
            merge(into.setdefault(key, {}), item)
        else:
            into[key] = item


class Blueprint:
    def __init__(self, text):
        self.modules = parse(text)
        # The first module of a name: the platform's files declare a library's NDK stubs after it
        # under the same name.
        self.by_name = {}
        for kind, props in self.modules:
            if "name" in props:
                self.by_name.setdefault(props["name"], (kind, props))

    def resolved(self, name):
        """The module's properties with its defaults merged in, defaults first."""
        if name not in self.by_name:
            raise BlueprintError(f"no module {name}")
        props = {}
        for default in self.by_name[name][1].get("defaults", []):
            merge(props, self.resolved(default))
        merge(props, {k: v for k, v in self.by_name[name][1].items() if k != "defaults"})
        return props

    def variant(self, name, variant):
        props = self.resolved(name)
        targets = props.pop("target", {})
        for target in VARIANT_TARGETS[variant]:
            merge(props, targets.get(target, {}))
        return props

    def get(self, name, variant, prop):
        value = self.variant(name, variant).get(prop, [])
        return value if isinstance(value, list) else [value]


def cmake_lists(root):
    """CMake's sources: the core's, each platform's, the producer's and the tool's."""
    top = open(os.path.join(root, "CMakeLists.txt")).read()
    platform = re.findall(r"set\(OVEL_PLATFORM_SOURCES([^)]*)\)", top)
    core = re.search(r"add_library\(ovel_core OBJECT([^)]*)\)", top).group(1)
    producer = re.search(r"add_library\(ovel_producer STATIC([^)]*)\)", top).group(1)
    tools = open(os.path.join(root, "tools", "CMakeLists.txt")).read()
    tool = re.search(r"add_executable\(ovelfeature([^)]*)\)", tools).group(1)
    sources = lambda text: sorted(re.findall(r"\b(?:src|tools)/[\w/]+\.cpp\b", text))
    return {
        "core": sources(core),
        "android": sources(platform[0]),
        "host": sources(platform[1]),
        "producer": sources(producer),
        "tool": sorted("tools/" + s for s in re.findall(r"\b[\w/]+\.cpp\b", tool)),
    }


def includes(root, sources):
    """Every header the sources include, directly or through the project's own headers."""
    found = set()
    pending = [os.path.join(root, source) for source in sources]
    seen = set()
    while pending:
        path = pending.pop()
        if path in seen or not os.path.exists(path):
            continue
        seen.add(path)
        for header in re.findall(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', open(path).read(), re.M):
            found.add(header)
            for directory in (os.path.dirname(path), os.path.join(root, "src"),
                              os.path.join(root, "include"), os.path.join(root, "include_host")):
                pending.append(os.path.join(directory, header))
    return found


def check(text, root, device_map, host_map, platform, mapping=None):
    """Every fault found in the blueprint `text` and the TEST_MAPPING text `mapping` (the tree's
    when None), as messages; the libraries it links are looked up in `platform`."""
    if mapping is None:
        path = os.path.join(root, "TEST_MAPPING")
        mapping = open(path).read() if os.path.exists(path) else ""
    try:
        bp = Blueprint(text)
        return (check_modules(bp, root, device_map, host_map) + check_availability(bp, text) +
                check_dependencies(bp, platform) + check_test_mapping(bp, mapping))
    except BlueprintError as error:
        return [str(error)]


def platform_modules(platform):
    """{module name: (Android.bp path, Blueprint)} of the platform's sources."""
    found = {}
    for directory, folders, files in os.walk(platform):
        if directory == platform:
            folders[:] = [f for f in folders if f not in NOT_MODULES]
        if "Android.bp" in files:
            path = os.path.join(directory, "Android.bp")
            bp = Blueprint(open(path).read())
            for name in bp.by_name:
                found.setdefault(name, (path, bp))
    return found


def grants_apex(props, apex):
    """Whether a library with these properties may be linked from apex."""
    listed = props.get("apex_available", ["//apex_available:platform"])
    if apex == "//apex_available:platform":
        return apex in listed
    # A library with stubs is linked through them from outside its own APEX, as the platform's is.
    return apex in listed or "//apex_available:anyapex" in listed or "stubs" in props


def check_dependencies(bp, platform):
    """What the device library is available to, each library it links must grant: the variants,
    each APEX, and an API level no older than the library's own."""
    errors = []
    modules = platform_modules(platform)
    for name in LINKED_ON_DEVICE:
        props = bp.variant(name, "android")
        for dep in props.get("shared_libs", []):
            if dep not in modules:
                errors.append(f"{name} links {dep}, which no Android.bp under {platform} declares")
                continue
            path, dep_bp = modules[dep]
            dep_props = dep_bp.variant(dep, "android")
            where = os.path.relpath(path, platform)
            for prop in AVAILABILITY[:5]:
                if props.get(prop) and not dep_props.get(prop):
                    errors.append(f"{name} is {prop}, {dep} it links is not ({where})")
            for apex in props.get("apex_available", ["//apex_available:platform"]):
                if not grants_apex(dep_props, apex):
                    errors.append(f"{name} is available to {apex}, {dep} it links is not and has"
                                  f" no stubs ({where}: apex_available"
                                  f" {dep_props.get('apex_available', ['//apex_available:platform'])})")
            level, dep_level = props.get("min_sdk_version"), dep_props.get("min_sdk_version")
            if str(level).isdigit() and str(dep_level).isdigit() and int(level) < int(dep_level):
                errors.append(f"{name}: min_sdk_version {level}, {dep} it links needs {dep_level}"
                              f" ({where})")
    return errors


def check_availability(bp, text):
    errors = []
    # Each availability property, wherever set, has its reason on the line above.
    lines = text.splitlines()
    for number, line in enumerate(lines):
        match = re.match(r"\s*(\w+)\s*:", line)
        if match and match.group(1) in AVAILABILITY:
            above = lines[number - 1].strip() if number else ""
            if not above.startswith("//"):
                errors.append(f"line {number + 1}: {match.group(1)} has no reason on the line"
                              " above")
    for name in LINKED_ON_DEVICE:
        props = bp.variant(name, "android")
        for prop in AVAILABILITY:
            if prop not in props:
                errors.append(f"{name}: {prop} is not decided")
        apexes = props.get("apex_available", [])
        for apex in apexes:
            if not APEX_NAME.fullmatch(apex):
                errors.append(f"{name}: apex_available names {apex!r}, no APEX")
        if apexes and "//apex_available:platform" not in apexes:
            errors.append(f"{name}: apex_available leaves out the platform's own callers")
        if set(apexes) - {"//apex_available:platform"}:
            level = props.get("min_sdk_version")
            if level is None:
                errors.append(f"{name}: in an APEX without min_sdk_version")
            elif not re.fullmatch(r"apex_inherit|[0-9]+|[A-Z][A-Za-z]*", str(level)):
                errors.append(f"{name}: min_sdk_version {level!r} is no API level")
        # What the module is available to, the libraries it is made of must be too.
        for dep in props.get("whole_static_libs", []) + props.get("static_libs", []):
            if dep not in bp.by_name:
                continue
            dep_props = bp.variant(dep, "android")
            for prop in AVAILABILITY[:5]:
                if props.get(prop) and not dep_props.get(prop):
                    errors.append(f"{name} is {prop}, {dep} it is made of is not")
            dep_apexes = dep_props.get("apex_available", ["//apex_available:platform"])
            if "//apex_available:anyapex" not in dep_apexes:
                for apex in set(apexes) - set(dep_apexes):
                    errors.append(f"{name} is available to {apex}, {dep} it is made of is not")
    return errors


def check_test_mapping(bp, mapping):
    if not mapping:
        return ["no TEST_MAPPING"]
    try:
        groups = json.loads(mapping)
    except ValueError as error:
        return [f"TEST_MAPPING is not JSON: {error}"]
    errors = []
    tests = {props["name"]: kind for kind, props in bp.modules
             if kind.startswith("cc_test") and "name" in props}
    for group, entries in groups.items():
        for entry in entries if isinstance(entries, list) else []:
            name = entry.get("name") if isinstance(entry, dict) else None
            if name not in tests:
                errors.append(f"TEST_MAPPING {group} names {name!r}, no test module of Android.bp")
            elif tests[name].endswith("_host") and entry.get("host") is not True:
                errors.append(f"TEST_MAPPING {group}: {name} is a host test without \"host\": true")
    presubmit = {entry.get("name") for entry in groups.get("presubmit", [])
                 if isinstance(entry, dict)}
    for name, kind in tests.items():
        if kind == "cc_test_host" and name not in presubmit:
            errors.append(f"TEST_MAPPING: {name} is not in presubmit")
    return errors


def check_modules(bp, root, device_map, host_map):
    errors = []
    cmake = cmake_lists(root)

    def same(what, listed, wanted):
        listed, wanted = sorted(listed), sorted(wanted)
        if listed != wanted:
            missing = sorted(set(wanted) - set(listed))
            extra = sorted(set(listed) - set(wanted))
            errors.append(f"{what}: missing {missing or 'nothing'},"
                          f" not built by CMake {extra or 'nothing'}")

    core = bp.resolved("libovelnativefeature_core")
    targets = core.get("target", {})
    same("libovelnativefeature_core srcs", core.get("srcs", []), cmake["core"])
    same("libovelnativefeature_core android srcs", targets.get("android", {}).get("srcs", []),
         cmake["android"])
    same("libovelnativefeature_core host_linux srcs",
         targets.get("host_linux", {}).get("srcs", []), cmake["host"])
    for name, block in targets.items():
        if name not in ("android", "host_linux") and block.get("srcs"):
            errors.append(f"libovelnativefeature_core: sources in target {name}, which one of the"
                          " platforms does not read")
    library = bp.resolved("libovelnativefeature")
    if library.get("srcs") or any(b.get("srcs") for b in library.get("target", {}).values()):
        errors.append("libovelnativefeature: sources of its own; they belong to the core")
    tool = bp.resolved("ovelfeature")
    same("ovelfeature srcs", tool.get("srcs", []), cmake["tool"] + cmake["producer"])
    for source in tool.get("target", {}).get("android", {}).get("srcs", []):
        if source not in cmake["host"]:
            errors.append(f"ovelfeature android srcs: {source} is none of the host platform's")

    for variant, wanted in (("android", "cmake/ovelnativefeature.device.map"),
                            ("host", "cmake/ovelnativefeature.host.map")):
        scripts = bp.get("libovelnativefeature", variant, "version_script")
        if scripts != [wanted]:
            errors.append(f"libovelnativefeature {variant} version_script is {scripts},"
                          f" not {wanted}")

    # What a device tree expects of the module set.
    kinds = [kind for kind, _ in bp.modules]
    if "license" not in kinds:
        errors.append("no license module for LICENSE")
    if not any(kind.startswith("cc_test") and "general-tests" in props.get("test_suites", [])
               for kind, props in bp.modules):
        errors.append("no test module in general-tests")
    for name in ("libovelnativefeature", "ovelfeature"):
        if bp.resolved(name).get("whole_static_libs") != ["libovelnativefeature_core"]:
            errors.append(f"{name} does not take its code from libovelnativefeature_core")
    for kind, props in bp.modules:
        # Defaults are checked through the modules that use them.
        if kind.startswith("cc_") and "name" in props and not kind.endswith("_host") and \
                kind != "cc_defaults":
            darwin = bp.resolved(props["name"]).get("target", {}).get("darwin", {})
            if darwin.get("enabled", True):
                errors.append(f"{props['name']}: darwin is not disabled")
    for directory in bp.get("libovelnativefeature", "android", "export_include_dirs"):
        if os.path.exists(os.path.join(root, directory, "OvelHostPlatform.h")):
            errors.append(f"device callers get OvelHostPlatform.h from {directory}")

    # Every file named exists.
    for kind, props in bp.modules:
        name = props.get("name", kind)
        for variant in ("android", "host"):
            flat = bp.variant(name, variant) if "name" in props else props
            for prop in ("srcs", "version_script", "license_text", "local_include_dirs",
                         "export_include_dirs"):
                paths = flat.get(prop, [])
                for path in paths if isinstance(paths, list) else [paths]:
                    if not os.path.exists(os.path.join(root, path)):
                        errors.append(f"{name} {prop} names {path}, which does not exist")

    # shared_libs names only libraries that the module's own sources, or its core's, include.
    for kind, props in bp.modules:
        if not kind.startswith("cc_") or kind == "cc_defaults" or "name" not in props:
            continue
        for variant in ("host",) if kind.endswith("_host") else ("android", "host"):
            flat = bp.variant(props["name"], variant)
            sources = list(flat.get("srcs", []))
            for core_name in flat.get("whole_static_libs", []) + flat.get("static_libs", []):
                if core_name in bp.by_name:
                    sources += bp.variant(core_name, variant).get("srcs", [])
            included = includes(root, sources)
            for lib in flat.get("shared_libs", []):
                header = LIBRARY_HEADERS.get(lib)
                if header is None or header not in included:
                    errors.append(f"{props['name']} ({variant}) shared_libs names {lib}, which its"
                                  " sources do not use")

    # The committed version scripts are the ones CMake writes from the lists.
    for committed, generated in (("cmake/ovelnativefeature.device.map", device_map),
                                 ("cmake/ovelnativefeature.host.map", host_map)):
        path = os.path.join(root, committed)
        if not os.path.exists(path) or open(path).read() != open(generated).read():
            errors.append(f"{committed} is not what cmake/version_script.cmake writes"
                          f" (copy {generated})")
    return errors


def self_test(root, device_map, host_map, platform):
    """Plants each known fault in a copy of the blueprint (or of a map); each must be found."""
    import shutil
    import tempfile
    text = open(os.path.join(root, "Android.bp")).read()
    clean = check(text, root, device_map, host_map, platform)
    if clean:
        print("self-test: the tree itself fails the check:", *clean, sep="\n  ")
        return 1
    moved = '        "src/store/version.cpp",\n'
    planted = {
        "a source moved from the core into linux_glibc": text.replace(moved, "").replace(
            "    target: {\n        // The platform's property service",
            "    target: {\n        linux_glibc: {\n            srcs: [\"src/store/version.cpp\"],\n"
            "        },\n        // The platform's property service", 1),
        "shared_libs names libcutil": text.replace('shared_libs: ["libcutils"]',
                                                    'shared_libs: ["libcutil"]', 1),
        "a version_script that does not exist": text.replace(
            '"cmake/ovelnativefeature.device.map"', '"cmake/ovelnativefeature.dev.map"', 1),
        "a source only CMake builds": text.replace(moved, "", 1),
        "no license module": text.replace("license {", "cc_defaults {", 1),
        "darwin left enabled": text.replace("enabled: false", "enabled: true", 1),
        "the tool compiling the core a second time": text.replace(
            'host_supported: true,\n    whole_static_libs: ["libovelnativefeature_core"],\n    srcs: [',
            'host_supported: true,\n    srcs: [', 1),
        "the host header exported to the device": text.replace(
            'export_include_dirs: ["include"],', 'export_include_dirs: ["include", "include_host"],', 1),
        "no test module": text.replace('"general-tests"', '"device-tests"'),
        "a library the sources do not use": text.replace('"libz",\n', '"libz",\n        "libssl",\n', 1),
        "an availability without its reason": re.sub(
            r"\n *//[^\n]*\n( *product_available:)", r"\n\1", text, count=1),
        "recovery left undecided": re.sub(r"\n *//[^\n]*\n *recovery_available: \w+,", "", text,
                                          count=1),
        "an APEX without min_sdk_version": text.replace(
            'apex_available: ["//apex_available:platform"],',
            'apex_available: [\n        "//apex_available:platform",\n        "com.android.art",\n    ],', 1),
        "any APEX, which libexpat does not grant": text.replace(
            'apex_available: ["//apex_available:platform"],',
            'apex_available: [\n        "//apex_available:platform",\n        "//apex_available:anyapex",\n'
            '    ],\n    // planted\n    min_sdk_version: "apex_inherit",', 1),
        "an APEX libexpat does not list": text.replace(
            'apex_available: ["//apex_available:platform"],',
            'apex_available: [\n        "//apex_available:platform",\n        "com.android.media",\n'
            '    ],\n    // planted\n    min_sdk_version: "30",', 1),
        "older than libcutils": text.replace(
            'apex_available: ["//apex_available:platform"],',
            'apex_available: ["//apex_available:platform"],\n    // planted\n    min_sdk_version: "28",', 1),
        "a ramdisk variant its libraries lack": re.sub(
            r"ramdisk_available: false", "ramdisk_available: true", text, count=1),
        "the core without the library's product variant": text.replace(
            '    name: "libovelnativefeature_core",\n',
            '    name: "libovelnativefeature_core",\n    // planted\n    product_available: false,\n', 1),
        "the platform's callers left out": text.replace(
            'apex_available: ["//apex_available:platform"],', 'apex_available: ["com.android.art"],'
            '\n    // planted\n    min_sdk_version: "31",', 1),
    }
    mapping = open(os.path.join(root, "TEST_MAPPING")).read()
    planted_mappings = {
        "TEST_MAPPING without the alloc tests": re.sub(
            r',\s*\{\s*"name": "libovelnativefeature_alloc_tests",\s*"host": true\s*\}', "", mapping),
        "TEST_MAPPING naming the tool": mapping.replace('"libovelnativefeature_tests"',
                                                        '"ovelfeature"', 1),
        "TEST_MAPPING without host": mapping.replace('"host": true', '"host": false', 1),
    }
    failures = 0
    for fault, bad in planted.items():
        found = check(bad, root, device_map, host_map, platform) if bad != text else []
        if not found:
            print(f"self-test: not caught: {fault}")
            failures += 1
        else:
            print(f"self-test: {fault}: {found[0]}")
    for fault, bad in planted_mappings.items():
        found = check(text, root, device_map, host_map, platform, bad) if bad != mapping else []
        if not found:
            print(f"self-test: not caught: {fault}")
            failures += 1
        else:
            print(f"self-test: {fault}: {found[0]}")
    # An internal name exported by the device map alone.
    with tempfile.TemporaryDirectory() as scratch:
        bad_map = os.path.join(scratch, "device.map")
        committed = open(os.path.join(root, "cmake/ovelnativefeature.device.map")).read()
        with open(bad_map, "w") as out:
            out.write(committed.replace('      "decode(char*, int)";\n',
                                        '      "decode(char*, int)";\n      "ovel::loader::Decode";\n'))
        # Generated stays clean; the committed copy is the planted one.
        scratch_root = os.path.join(scratch, "tree")
        shutil.copytree(root, scratch_root, ignore=shutil.ignore_patterns("build*", ".git"))
        shutil.copy(bad_map, os.path.join(scratch_root, "cmake/ovelnativefeature.device.map"))
        found = check(text, scratch_root, device_map, host_map, platform)
        if not found:
            print("self-test: not caught: an internal name in the committed device map only")
            failures += 1
        else:
            print(f"self-test: an internal name in the committed device map only: {found[0]}")
    total = len(planted) + len(planted_mappings) + 1
    print(f"self-test: {total - failures} of {total} planted faults caught")
    return 1 if failures else 0


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(argv) == 5 and argv[1] == "get":
        bp = Blueprint(open(os.path.join(root, "Android.bp")).read())
        for item in bp.get(argv[2], argv[3], argv[4]):
            print(item)
        return 0
    if len(argv) == 5 and argv[1] == "check":
        errors = check(open(os.path.join(root, "Android.bp")).read(), root, argv[2], argv[3],
                       argv[4])
        for error in errors:
            print(f"Android.bp: {error}", file=sys.stderr)
        return 1 if errors else 0
    if len(argv) == 5 and argv[1] == "self-test":
        return self_test(root, argv[2], argv[3], argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
