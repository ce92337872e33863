#!/usr/bin/env python3
"""Checks sepolicy/ inside the platform's whole policy, and a label for every property the library
reads.

  sepolicy_check.py PLATFORM_DIR WORK_DIR             checks sepolicy/
  sepolicy_check.py self-test PLATFORM_DIR WORK_DIR   plants known faults in copies of sepolicy/;
                                                      each must fail the check

PLATFORM_DIR holds the platform's policy (sepolicy/{public,private,vendor,flagging}).

- The policy is built as the platform builds a device's: the platform's files and the project's
  (system_ext public and private, then any vendor dir) concatenated kind by kind in the
  platform's order, expanded with m4 and the platform's flags, and compiled by checkpolicy -M -c 30,
  which fails on any neverallow rule a grant violates. Once with no client, and once for each
  kind of client a device has: a core daemon, a vendor HAL and the telephony HAL (CLIENTS). The
  device's own additions that the docs name (DEVICE_GRANTS) go into every run and must compile.
- What docs/device.md says each kind of process can and cannot read is a case here: HOLDS are
  neverallow rules that must compile in every run (nothing grants that access); GRANTED are
  neverallow rules that the whole policy, with every client, must violate, each of them (the access
  is granted).
- property_contexts: each line NAME CONTEXT [exact|prefix] [TYPE...], the context's type one the
  policy declares, no name twice. file_contexts, if any: each line REGEX [-FILETYPE] CONTEXT, the
  regex compiles, the type is declared, and it labels none of the paths the library reads: the
  platform's labels of /system, /product and /odm let every domain search them, which a new type
  would take away.
- Every key of src/loader/device_properties.h, and any other key literal in src/, gets a
  label: from property_contexts (an exact entry, or the longest prefix), or from the platform's
  own property_contexts.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The order in which the platform concatenates the policy's files (its README); "te" stands for
# each dir's attributes, then its *.te files.
KINDS = ("security_classes", "initial_sids", "access_vectors", "global_macros",
         "neverallow_macros", "mls_macros", "mls_decl", "mls", "policy_capabilities", "te_macros",
         "ioctl_defines", "ioctl_macros", "te", "roles_decl", "roles", "users",
         "initial_sid_contexts", "fs_use", "genfs_contexts", "port_contexts")
# The m4 flags of a user build of a full-Treble device (target_board_api_level: the platform's
# own policy takes every rule in whatever board API level guard).
M4_FLAGS = {
    "mls_num_sens": "1", "mls_num_cats": "1024", "target_build_variant": "user",
    "target_with_dexpreopt": "false", "target_arch": "arm64", "target_with_asan": "false",
    "target_with_native_coverage": "false", "target_full_treble": "true",
    "target_compatible_property": "true", "target_treble_sysprop_neverallow": "true",
    "target_enforce_sysprop_owner": "true", "target_exclude_build_test": "false",
    "target_requires_insecure_execmem_for_swiftshader": "false",
    "target_enforce_debugfs_restriction": "true", "target_recovery": "false",
    "target_board_api_level": "202504",
}

# The kinds of client a device has: the daemon's domain takes the library's attribute.
CORE_DAEMON, VENDOR_HAL, TELEPHONY_HAL = "cameraserver", "hal_camera_default", "hal_radio_default"
CLIENTS = {
    "no client": [],
    "a core daemon": [CORE_DAEMON],
    "a vendor HAL": [VENDOR_HAL],
    "the telephony HAL": [TELEPHONY_HAL],
}
# What a device adds beside sepolicy/ for the library, as docs/device.md gives it.
DEVICE_GRANTS = {
    "vendor_init sets ro.csc.* from a vendor or odm build.prop": "set_prop(vendor_init, ovel_feature_prop)",
}
READ = "file { open read }"
# Access that nothing in the whole policy grants (each must compile as a neverallow rule).
HOLDS = {
    "a vendor HAL does not read radio_prop": f"{VENDOR_HAL} radio_prop:{READ}",
    "a vendor HAL does not open files on /system or /product": f"{VENDOR_HAL} system_file:{READ}",
    "a vendor HAL does not read default_prop": f"{VENDOR_HAL} default_prop:{READ}",
    "a core daemon does not open files on /odm": f"{CORE_DAEMON} vendor_file:{READ}",
    "apps do not read the library's properties": f"untrusted_app ovel_feature_prop:{READ}",
    "shell does not open files on /odm": f"shell vendor_file:{READ}",
}
# Access that the whole policy grants, with every client (each must be violated as a neverallow).
GRANTED = {
    "a core daemon reads the library's properties": f"{CORE_DAEMON} ovel_feature_prop:{READ}",
    "a core daemon reads radio_prop": f"{CORE_DAEMON} radio_prop:{READ}",
    "a core daemon reads default_prop": f"{CORE_DAEMON} default_prop:{READ}",
    "a core daemon opens files on /system and /product": f"{CORE_DAEMON} system_file:{READ}",
    "a core daemon searches the dirs of /odm": f"{CORE_DAEMON} vendor_file:dir search",
    "a vendor HAL reads the library's properties": f"{VENDOR_HAL} ovel_feature_prop:{READ}",
    "a vendor HAL searches the dirs of /system and /product": f"{VENDOR_HAL} system_file:dir search",
    "a vendor HAL opens files on /odm": f"{VENDOR_HAL} vendor_file:{READ}",
    "the telephony HAL reads radio_prop": f"{TELEPHONY_HAL} radio_prop:{READ}",
    "the telephony HAL reads the library's properties": f"{TELEPHONY_HAL} ovel_feature_prop:{READ}",
    "apps open files on /system": f"untrusted_app system_file:{READ}",
    "shell reads the library's properties": f"shell ovel_feature_prop:{READ}",
    "shell reads radio_prop": f"shell radio_prop:{READ}",
    "shell opens files on /system and /product": f"shell system_file:{READ}",
    "shell searches the dirs of /odm": "shell vendor_file:dir search",
}
# Where each case is told, by its name.
DOCS = os.path.join(ROOT, "docs", "device.md")
# The paths the library reads that a label of sepolicy/ could cover (the roots and the markers).
LIBRARY_PATHS = ("/system/csc/feature.xml", "/system/omc/SW_Configuration.xml",
                 "/product/omc/SW_Configuration.xml", "/odm/omc/SW_Configuration.xml",
                 "/vendor/odm/omc/SW_Configuration.xml")

errors = []


def fail(message):
    errors.append(message)


def policy_dirs(platform, policy, extra):
    """The policy's dirs in the platform's order: the platform's public and private, the
    project's system_ext public and private, the platform's vendor, the project's vendor, then
    the dir of a run's own additions."""
    sepolicy = os.path.join(platform, "sepolicy")
    dirs = [os.path.join(sepolicy, "flagging"), os.path.join(sepolicy, "public"),
            os.path.join(sepolicy, "private"), os.path.join(policy, "system_ext", "public"),
            os.path.join(policy, "system_ext", "private"), os.path.join(sepolicy, "vendor"),
            os.path.join(policy, "vendor"), extra]
    return [d for d in dirs if os.path.isdir(d)]


def policy_files(dirs):
    files = []
    for kind in KINDS:
        for directory in dirs:
            if kind == "te":
                names = sorted(os.listdir(directory))
                if "attributes" in names:
                    files.append(os.path.join(directory, "attributes"))
                files += [os.path.join(directory, n) for n in names if n.endswith(".te")]
            elif os.path.isfile(os.path.join(directory, kind)):
                files.append(os.path.join(directory, kind))
    return files


def compile_run(platform, policy, work, name, additions):
    """Compiles the whole policy with the .te files `additions` ({file name: text}); returns
    (checkpolicy's return code, its output, the policy.conf)."""
    run_dir = os.path.join(work, re.sub(r"\W+", "_", name))
    extra = os.path.join(run_dir, "additions")
    os.makedirs(extra, exist_ok=True)
    for file_name, text in additions.items():
        with open(os.path.join(extra, file_name), "w") as out:
            out.write(text + "\n")
    conf = os.path.join(run_dir, "policy.conf")
    m4 = ["m4", "--fatal-warnings", "-s"] + [f"-D{k}={v}" for k, v in M4_FLAGS.items()]
    with open(conf, "w") as out:
        expanded = subprocess.run(m4 + policy_files(policy_dirs(platform, policy, extra)),
                                  stdout=out, stderr=subprocess.PIPE, text=True)
    if expanded.returncode != 0:
        return expanded.returncode, f"m4: {expanded.stderr}", conf
    result = subprocess.run(["checkpolicy", "-M", "-c", "30", "-o",
                             os.path.join(run_dir, "policy"), conf],
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr, conf


def neverallows(cases):
    return {f"case_{number}.te": f"neverallow {rule};"
            for number, rule in enumerate(cases.values())}


def clients_te(domains):
    return "".join(f"typeattribute {domain} ovel_feature_client;\n" for domain in domains)


GRANTED_RUN = "the access granted"
RUNS = list(CLIENTS) + [GRANTED_RUN]


def check_policy(platform, policy, work, wanted):
    """The runs named in `wanted` (RUNS): each kind of client with the device's grants and HOLDS,
    which must compile; every client with GRANTED, each of which must be reported violated.
    Returns the policy.conf of the first."""
    grants = "\n".join(DEVICE_GRANTS.values())
    runs = {}
    for kind, domains in CLIENTS.items():
        runs[kind] = {"clients.te": clients_te(domains), "device.te": grants, **neverallows(HOLDS)}
    every = [d for domains in CLIENTS.values() for d in domains]
    runs[GRANTED_RUN] = {"clients.te": clients_te(every), "device.te": grants,
                         **neverallows(GRANTED)}
    runs = {name: runs[name] for name in wanted}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        results = dict(zip(runs, pool.map(
            lambda item: compile_run(platform, policy, work, item[0], item[1]), runs.items())))
    for kind in CLIENTS:
        if kind not in results:
            continue
        code, output, conf = results[kind]
        if code != 0:
            held = {f"case_{n}.te": what for n, what in enumerate(HOLDS)}
            broken = [held[f] for f in re.findall(r"neverallow on line \d+ of \S*/(case_\d+\.te)",
                                                 output)]
            fail(f"the whole policy with {kind} does not compile ({conf}):\n{output.strip()}" +
                 "".join(f"\n  not so: {what}" for what in broken))
    if GRANTED_RUN in results:
        code, output, conf = results[GRANTED_RUN]
        violated = set(re.findall(r"neverallow on line \d+ of \S*/(case_\d+\.te)", output))
        if code != 0 and not violated:
            fail(f"the whole policy with every client does not compile ({conf}):\n{output.strip()}")
        for number, what in enumerate(GRANTED):
            if f"case_{number}.te" not in violated:
                fail(f"not granted by the whole policy: {what} ({conf})")
        # A neverallow of the platform's that breaks is a fault of its own.
        others = [line for line in output.splitlines() if "neverallow on line" in line and
                  not re.search(r"/case_\d+\.te", line)]
        if others:
            fail("the whole policy with every client breaks a neverallow:\n" + "\n".join(others))
    return results[wanted[0]][2]


def declared_types(conf):
    text = open(conf).read() if os.path.exists(conf) else ""
    return set(re.findall(r"^\s*type\s+(\w+)", text, re.M))


def project_files(policy, name):
    found = []
    for directory, _, files in sorted(os.walk(policy)):
        found += [os.path.join(directory, f) for f in sorted(files) if f == name]
    return found


def lines_of(path):
    """(line number, fields) of each line that is not blank or a comment."""
    for number, line in enumerate(open(path), 1):
        text = line.split("#", 1)[0].strip()
        if text:
            yield number, text.split()


def context_type(context, where, types):
    parts = context.split(":")
    if len(parts) != 4 or parts[0] != "u" or parts[1] != "object_r" or parts[3] != "s0":
        fail(f"{where}: context {context!r} is not u:object_r:TYPE:s0")
        return None
    if parts[2] not in types:
        fail(f"{where}: type {parts[2]} is declared nowhere in the whole policy")
    return parts[2]


def property_labels(paths, types, where_from):
    labels = {}
    for path in paths:
        for number, fields in lines_of(path):
            where = f"{where_from(path)}:{number}"
            if len(fields) < 2:
                fail(f"{where}: no context")
                continue
            name, context, rest = fields[0], fields[1], fields[2:]
            if not re.fullmatch(r"[A-Za-z0-9_.\-@:]+", name):
                fail(f"{where}: {name!r} is no property name")
            match = rest[0] if rest else "prefix"
            if match not in ("exact", "prefix"):
                fail(f"{where}: {match!r} is neither exact nor prefix")
            if rest[1:] and rest[1] not in ("string", "int", "uint", "double", "bool", "enum"):
                fail(f"{where}: {rest[1]!r} is no property type")
            if rest[1:2] == ["enum"] and len(rest) < 3:
                fail(f"{where}: enum without values")
            if (name, match) in labels:
                fail(f"{where}: {name} labelled twice")
            labels[(name, match)] = context_type(context, where, types)
    return labels


def check_file_contexts(policy, types):
    for path in project_files(policy, "file_contexts"):
        for number, fields in lines_of(path):
            where = f"{os.path.relpath(path, policy)}:{number}"
            if len(fields) == 3 and fields[1] not in ("--", "-d", "-l", "-b", "-c", "-p", "-s"):
                fail(f"{where}: {fields[1]!r} is no file type")
            if len(fields) not in (2, 3):
                fail(f"{where}: not REGEX [-TYPE] CONTEXT")
                continue
            if not fields[0].startswith("/"):
                fail(f"{where}: {fields[0]!r} is no absolute path")
            try:
                pattern = re.compile(fields[0])
            except re.error as error:
                fail(f"{where}: {fields[0]!r}: {error}")
                continue
            context_type(fields[-1], where, types)
            for library_path in LIBRARY_PATHS:
                for prefix in prefixes(library_path):
                    if pattern.fullmatch(prefix):
                        fail(f"{where}: labels {prefix}, which the library reads: the platform's"
                             " label lets every domain search it, a new type would not")
                        break


def prefixes(path):
    parts = path.strip("/").split("/")
    return ["/" + "/".join(parts[:n]) for n in range(1, len(parts) + 1)]


def library_keys():
    header = open(os.path.join(ROOT, "src", "loader", "device_properties.h")).read()
    keys = re.findall(r'\{\s*PropertyRole::\w+\s*,\s*"([^"]+)"\s*\}', header)
    if not keys:
        fail("no property keys found in src/loader/device_properties.h")
    # And any key named elsewhere in the library's sources, should one be added outside the table.
    for directory, _, files in sorted(os.walk(os.path.join(ROOT, "src"))):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                text = open(os.path.join(directory, name)).read()
                for key in re.findall(r'"((?:ro|ril|mdc|persist|sys|vendor)\.[A-Za-z0-9_.]+)"',
                                      text):
                    if key not in keys:
                        keys.append(key)
    return keys


def label_of(key, labels, platform_labels):
    for table in (labels, platform_labels):
        if (key, "exact") in table:
            return table[(key, "exact")]
        prefixes_found = [(name, label) for (name, match), label in table.items()
                          if match == "prefix" and key.startswith(name)]
        if prefixes_found:
            return max(prefixes_found, key=lambda item: len(item[0]))[1]
    return None


def check(platform, policy, work, runs=RUNS, types=None):
    """Every fault found in the policy folder `policy`, as messages, with the types the whole
    policy declares. Only the compiles of `runs` are made; with none, `types` are taken as
    declared."""
    global errors
    errors = []
    os.makedirs(work, exist_ok=True)
    if runs:
        types = declared_types(check_policy(platform, policy, work, runs))
    files = project_files(policy, "property_contexts")
    if not files:
        fail("no property_contexts in sepolicy/")
    labels = property_labels(files, types, lambda p: os.path.relpath(p, policy))
    # The platform's own labels, for the keys the project leaves to them (ril.*); a fault there is
    # none of the project's.
    saved = list(errors)
    platform_labels = property_labels(
        [os.path.join(platform, "sepolicy", "private", "property_contexts")], types, str)
    errors[:] = saved
    check_file_contexts(policy, types)
    # Each case is a claim of the docs, named as it is here.
    docs = open(DOCS).read() if os.path.exists(DOCS) else ""
    for case in list(HOLDS) + list(GRANTED) + list(DEVICE_GRANTS):
        if case.lower() not in " ".join(docs.replace("\\", "").split()).lower():
            fail(f"{os.path.relpath(DOCS, ROOT)} does not tell the case '{case}'")
    keys = library_keys()
    found = {}
    for key in keys:
        found[key] = label_of(key, labels, platform_labels)
        if found[key] in (None, "default_prop"):
            fail(f"property {key} (src/loader/device_properties.h) has no label: default_prop,"
                 " which vendor domains cannot read")
    return errors, found, types


# Each fault planted into a copy: (what, file, text replaced, replacement, the compiles that show
# it); the text is a file of its own when the text replaced is None.
PLANTED = [
    ("a .te typo", "system_ext/private/ovelfeature.te",
     "get_prop(ovel_feature_client, ovel_feature_prop)",
     "get_prop(ovel_feature_clients, ovel_feature_prop)", ["no client"]),
    ("every client granted radio_prop", "system_ext/private/ovelfeature.te",
     "get_prop(shell, ovel_feature_prop)",
     "get_prop(shell, ovel_feature_prop)\nget_prop(ovel_feature_client, radio_prop)",
     ["a vendor HAL"]),
    ("clients granted the internal default_prop", "system_ext/private/ovelfeature.te",
     "get_prop(shell, ovel_feature_prop)",
     "get_prop(shell, ovel_feature_prop)\nget_prop(ovel_feature_client, default_prop)",
     ["a vendor HAL"]),
    ("shell no longer granted", "system_ext/private/ovelfeature.te",
     "get_prop(shell, ovel_feature_prop)", "", [GRANTED_RUN]),
    ("a private property type", "system_ext/public/ovelfeature.te",
     "system_public_prop(ovel_feature_prop)", "system_internal_prop(ovel_feature_prop)",
     ["a vendor HAL"]),
    ("ro.csc. unlabelled", "system_ext/private/property_contexts", "ro.csc.  ", "ro.cscx. ", []),
    ("a label of an undeclared type", "system_ext/private/property_contexts",
     "mdc.omc_root         u:object_r:ovel_feature_prop:s0",
     "mdc.omc_root         u:object_r:ovel_feature_props:s0", []),
    ("neither exact nor prefix", "system_ext/private/property_contexts", "exact string",
     "exactly string", []),
    ("/odm/omc relabelled", "vendor/file_contexts", None,
     "/odm/omc(/.*)?       u:object_r:vendor_file:s0", []),
    ("/vendor/odm/omc relabelled", "vendor/file_contexts", None,
     "/vendor/odm/omc(/.*)?       u:object_r:vendor_configs_file:s0", []),
    ("a broken file_contexts regex", "vendor/file_contexts", None,
     "/odm/other(/.*?       u:object_r:vendor_file:s0", []),
]


def self_test(platform, work):
    """Run after the check of the tree itself has passed: each plant is the one fault of its copy."""
    policy = os.path.join(ROOT, "sepolicy")
    # The types for the plants that need no compile: the tree's, from one compile.
    _, _, types = check(platform, policy, os.path.join(work, "clean"), ["no client"])
    failures = 0
    for number, (what, name, old, new, runs) in enumerate(PLANTED):
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "sepolicy")
            shutil.copytree(policy, copy)
            path = os.path.join(copy, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if old is None:
                with open(path, "a") as out:
                    out.write(new + "\n")
            else:
                text = open(path).read()
                if old not in text:
                    print(f"self-test: cannot plant {what}: {old!r} not in {name}")
                    failures += 1
                    continue
                open(path, "w").write(text.replace(old, new, 1))
            found, _, _ = check(platform, copy, os.path.join(work, f"planted-{number}"), runs, types)
        if found:
            lines = found[0].splitlines()
            telling = [line for line in lines if "violated" in line or "ERROR" in line]
            print(f"self-test: {what}: {(telling or lines)[0].strip()}")
        else:
            print(f"self-test: not caught: {what}")
            failures += 1
    print(f"self-test: {len(PLANTED) - failures} of {len(PLANTED)} planted faults caught")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "self-test":
        return self_test(argv[2], argv[3])
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    found, labels, _ = check(argv[1], os.path.join(ROOT, "sepolicy"), argv[2])
    for key, label in labels.items():
        print(f"sepolicy: {key} -> {label}")
    for error in found:
        print(f"sepolicy: {error}", file=sys.stderr)
    if not found:
        print(f"sepolicy: the whole platform policy compiles with {len(CLIENTS) - 1} kinds of client"
              f" and none, {len(HOLDS)} denials hold, {len(GRANTED)} grants are there,"
              f" {len(labels)} properties labelled")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
