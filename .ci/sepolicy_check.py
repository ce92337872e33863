#!/usr/bin/env python3
"""Checks sepolicy/: each file's syntax, and a label for every property the library reads.

  sepolicy_check.py WORK_DIR             checks sepolicy/
  sepolicy_check.py self-test WORK_DIR   plants known faults in copies; each must fail the check

- The .te files are expanded with m4 over stand-ins for the platform's macros, put into a small
  policy that declares the platform's types and attributes they name and a few of its neverallow
  rules (vendor domains read no system files, no internal property), with a vendor daemon and a
  system daemon that take the client attribute, and compiled by checkpolicy, then as CIL by
  secilc: a syntax error, an undeclared name or a broken rule fails.
- property_contexts: each line NAME CONTEXT [exact|prefix] [TYPE...], the context's type one the
  policy declares, no name twice.
- file_contexts: each line REGEX [-FILETYPE] CONTEXT, the regex compiles, the type is declared.
- Every key of src/loader/device_properties.h, and any other key literal in src/, gets a
  label: from property_contexts (an exact entry, or the longest prefix), or from the platform's
  own labels listed below.
"""
import os
import re
import subprocess
import sys

import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POLICY = os.path.join(ROOT, "sepolicy")
# The platform's own labels the library's keys fall under (its private/property_contexts).
PLATFORM_LABELS = {"ril.": "radio_prop"}

# Stand-ins for the platform's macros, as this policy uses them: what each grants, written here.
MACROS = r"""
define(`system_public_prop', `type $1, property_type, system_property_type, system_public_property_type;')
define(`get_prop', `allow $1 $2:file { getattr open read map };')
define(`r_dir_file', `allow $1 $2:dir { getattr open read search ioctl lock watch };
allow $1 $2:{ file lnk_file } { getattr open read ioctl lock map watch };')
"""

BASE_HEAD = """
class file
class dir
class lnk_file
sid kernel
common filelike { getattr open read ioctl lock map watch write create unlink execute }
class file inherits filelike
class dir inherits filelike { search add_name remove_name }
class lnk_file inherits filelike
sensitivity s0;
dominance { s0 }
category c0;
level s0:c0;
mlsconstrain file { write } ( l1 eq l2 );
attribute domain;
attribute coredomain;
attribute appdomain;
attribute file_type;
attribute system_file_type;
attribute vendor_file_type;
attribute property_type;
attribute system_property_type;
attribute system_public_property_type;
attribute system_internal_property_type;
type kernel, domain, coredomain;
type system_file, file_type, system_file_type;
type radio_prop, property_type, system_property_type, system_public_property_type;
type default_prop, property_type, system_property_type, system_internal_property_type;
"""

BASE_TAIL = """
type example_system_daemon, domain, coredomain;
typeattribute example_system_daemon ovel_feature_client;
type example_vendor_daemon, domain;
typeattribute example_vendor_daemon ovel_feature_client;
neverallow { domain -coredomain -appdomain } system_file_type:file *;
neverallow { domain -coredomain -appdomain } system_internal_property_type:file { open read };
role r;
role r types { kernel example_system_daemon example_vendor_daemon };
user u roles { r } level s0 range s0 - s0:c0;
sid kernel u:r:kernel:s0
"""

errors = []


def fail(message):
    errors.append(message)


def policy_files(name):
    found = []
    for directory, _, files in sorted(os.walk(POLICY)):
        found += [os.path.join(directory, f) for f in sorted(files) if f == name or
                  (name.startswith(".") and f.endswith(name))]
    return found


def lines_of(path):
    """(line number, fields) of each line that is not blank or a comment."""
    for number, line in enumerate(open(path), 1):
        text = line.split("#", 1)[0].strip()
        if text:
            yield number, text.split()


def compile_policy(work):
    te_files = policy_files(".te")
    if not te_files:
        fail("no .te file in sepolicy/")
        return set()
    # Public first, as the platform concatenates them; then private and vendor.
    te_files.sort(key=lambda p: ("/public/" not in p, p))
    source = MACROS + "".join(open(p).read() + "\n" for p in te_files)
    expanded = subprocess.run(["m4"], input=source, capture_output=True, text=True)
    if expanded.returncode != 0:
        fail(f"m4: {expanded.stderr.strip()}")
        return set()
    conf = os.path.join(work, "policy.conf")
    with open(conf, "w") as out:
        out.write(BASE_HEAD + expanded.stdout + BASE_TAIL)
    result = subprocess.run(["checkpolicy", "-M", "-c", "30", "-o", os.path.join(work, "policy"),
                             conf], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"checkpolicy on the .te files ({conf}):\n{result.stdout}{result.stderr}")
    else:
        # The platform's build turns the policy into CIL and compiles that with secilc: the same
        # here, neverallow rules included.
        cil = os.path.join(work, "policy.cil")
        steps = [["checkpolicy", "-M", "-C", "-c", "30", "-o", cil, conf],
                 ["secilc", "-M", "true", "-c", "30", "-o", os.path.join(work, "policy.secilc"),
                  "-f", os.devnull, cil]]
        for step in steps:
            result = subprocess.run(step, capture_output=True, text=True)
            if result.returncode != 0:
                fail(f"{step[0]} ({conf}):\n{result.stdout}{result.stderr}")
                break
    text = BASE_HEAD + expanded.stdout
    return set(re.findall(r"^\s*type\s+(\w+)", text, re.M))


def context_type(context, where, types):
    parts = context.split(":")
    if len(parts) != 4 or parts[0] != "u" or parts[1] != "object_r" or parts[3] != "s0":
        fail(f"{where}: context {context!r} is not u:object_r:TYPE:s0")
        return None
    if parts[2] not in types:
        fail(f"{where}: type {parts[2]} is declared by no .te file")
    return parts[2]


def property_labels(types):
    labels = {}
    files = policy_files("property_contexts")
    if not files:
        fail("no property_contexts in sepolicy/")
    for path in files:
        for number, fields in lines_of(path):
            where = f"{os.path.relpath(path, ROOT)}:{number}"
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


def check_file_contexts(types):
    files = policy_files("file_contexts")
    if not files:
        fail("no file_contexts in sepolicy/")
    for path in files:
        for number, fields in lines_of(path):
            where = f"{os.path.relpath(path, ROOT)}:{number}"
            if len(fields) == 3 and fields[1] not in ("--", "-d", "-l", "-b", "-c", "-p", "-s"):
                fail(f"{where}: {fields[1]!r} is no file type")
            if len(fields) not in (2, 3):
                fail(f"{where}: not REGEX [-TYPE] CONTEXT")
                continue
            if not fields[0].startswith("/"):
                fail(f"{where}: {fields[0]!r} is no absolute path")
            try:
                re.compile(fields[0])
            except re.error as error:
                fail(f"{where}: {fields[0]!r}: {error}")
            context_type(fields[-1], where, types)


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


def label_of(key, labels):
    if (key, "exact") in labels:
        return labels[(key, "exact")]
    prefixes = [(name, label) for (name, match), label in labels.items()
                if match == "prefix" and key.startswith(name)]
    prefixes += [(name, label) for name, label in PLATFORM_LABELS.items() if key.startswith(name)]
    return max(prefixes, key=lambda item: len(item[0]))[1] if prefixes else None


def check(policy, work):
    """Every fault found in the policy folder `policy`, as messages."""
    global POLICY, errors
    POLICY, errors = policy, []
    os.makedirs(work, exist_ok=True)
    types = compile_policy(work)
    labels = property_labels(types)
    check_file_contexts(types)
    keys = library_keys()
    for key in keys:
        label = label_of(key, labels)
        if label is None:
            fail(f"property {key} (src/loader/device_properties.h) has no label: default_prop,"
                 " which vendor domains cannot read")
    return errors, keys, labels


# Each fault planted into a copy: (what, file, text replaced, replacement).
PLANTED = [
    ("a .te typo", "system_ext/private/ovelfeature.te", "get_prop(ovel_feature_client, radio_prop)",
     "get_prop(ovel_feature_clients, radio_prop)"),
    ("vendor clients granted /system files", "vendor/ovelfeature.te", "ovel_odm_feature_file)",
     "ovel_odm_feature_file)\nr_dir_file(ovel_feature_client, system_file)"),
    ("clients granted the internal default_prop", "system_ext/private/ovelfeature.te",
     "radio_prop)", "radio_prop)\nget_prop(ovel_feature_client, default_prop)"),
    ("ro.csc. unlabelled", "system_ext/private/property_contexts", "ro.csc.  ", "ro.cscx. "),
    ("a label of an undeclared type", "system_ext/private/property_contexts",
     "mdc.omc_root         u:object_r:ovel_feature_prop:s0",
     "mdc.omc_root         u:object_r:ovel_feature_props:s0"),
    ("neither exact nor prefix", "system_ext/private/property_contexts", "exact string",
     "exactly string"),
    ("a broken file_contexts regex", "vendor/file_contexts", "/odm/omc(/.*)?", "/odm/omc(/.*?"),
    ("a file_contexts line without a context", "vendor/file_contexts",
     "u:object_r:ovel_odm_feature_file:s0", ""),
]


def self_test(work):
    import tempfile
    clean, _, _ = check(os.path.join(ROOT, "sepolicy"), os.path.join(work, "clean"))
    if clean:
        print("self-test: the tree itself fails the check:", *clean, sep="\n  ")
        return 1
    failures = 0
    for number, (what, name, old, new) in enumerate(PLANTED):
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "sepolicy")
            shutil.copytree(os.path.join(ROOT, "sepolicy"), copy)
            path = os.path.join(copy, name)
            text = open(path).read()
            if old not in text:
                print(f"self-test: cannot plant {what}: {old!r} not in {name}")
                failures += 1
                continue
            open(path, "w").write(text.replace(old, new, 1))
            found, _, _ = check(copy, os.path.join(work, f"planted-{number}"))
        if found:
            print(f"self-test: {what}: {found[0].splitlines()[0]}")
        else:
            print(f"self-test: not caught: {what}")
            failures += 1
    print(f"self-test: {len(PLANTED) - failures} of {len(PLANTED)} planted faults caught")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "self-test":
        return self_test(argv[2])
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found, keys, labels = check(POLICY, argv[1])
    for key in keys:
        print(f"sepolicy: {key} -> {label_of(key, labels)}")
    for error in found:
        print(f"sepolicy: {error}", file=sys.stderr)
    if not found:
        print(f"sepolicy: the .te files compile, both contexts files parse, {len(keys)} properties"
              " labelled")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
