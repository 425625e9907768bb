#!/usr/bin/env python3
"""The bundle's Info.plist and InfoPlist.strings hold check_info_plist.py's rules, and the rules
on the names catch their breaches: each case changes one value and expects a failed check.

  info_plist_rules_test.py PLIST STRINGS <check_info_plist.py's options>
"""
import os
import plistlib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_info_plist import parser, read_strings, results  # noqa: E402

RUSSIAN_NAME = "Загрузчик ЛУМИКОНА"

CASES = [
    # what, key, value in Info.plist (None: as it is), value in the strings (None: as it is),
    # the check expected to fail
    ("the Russian name in Info.plist, which Finder then never localizes", "CFBundleDisplayName",
     RUSSIAN_NAME, None, "CFBundleDisplayName is"),
    ("a short name other than the bundle's", "CFBundleName", "Lumikon", None, "CFBundleName is"),
    ("an English display name in the strings", "CFBundleDisplayName", None, "LumikonDownloader",
     "CFBundleDisplayName is Russian"),
    ("no short name in the strings", "CFBundleName", None, "", "CFBundleName is Russian"),
    ("another Downloads prompt in Info.plist", "NSDownloadsFolderUsageDescription", "Downloads",
     None, "the Downloads prompt is the same"),
]


def failed(info, strings, args):
    return [d for d, holds in results(info, strings, args) if not holds]


def main():
    args = parser().parse_args()
    with open(args.plist, "rb") as f:
        info = plistlib.load(f)
    strings = read_strings(args.strings)
    failures = 0
    found = failed(info, strings, args)
    print(("ok: " if not found else "FAILED: ") + f"the files as built hold every rule {found}")
    failures += bool(found)
    for what, key, in_plist, in_strings, expected in CASES:
        changed_info, changed_strings = dict(info), dict(strings)
        if in_plist is not None:
            changed_info[key] = in_plist
        if in_strings is not None:
            changed_strings[key] = in_strings
        found = failed(changed_info, changed_strings, args)
        caught = any(description.startswith(expected) for description in found)
        print(("ok: " if caught else "FAILED: ") + f"{what} is caught {found}")
        failures += not caught
    if failures:
        print(f"{failures} checks failed", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
