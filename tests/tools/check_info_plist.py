#!/usr/bin/env python3
"""Checks the macOS bundle's Info.plist and its Russian InfoPlist.strings as macOS reads them.

Run by CTest on the file a configure makes on any system, and by the release workflow on the
built bundle. Exit status 0 when every check holds; each failure is printed.

  check_info_plist.py PLIST STRINGS --executable NAME --bundle-name NAME --bundle-id ID
                      --min-macos X.Y --version V

Finder shows the Russian name of InfoPlist.strings only when Info.plist's CFBundleDisplayName
is the bundle's name on disk (NAME.app): Info.plist names it so, the strings file in Russian.
"""
import argparse
import plistlib
import re
import sys

CYRILLIC = re.compile("[\u0400-\u04ff]")
# A placeholder CMake left: ${VAR} or @VAR@.
PLACEHOLDER = re.compile(r"\$\{[^}]*\}|@[A-Za-z_][A-Za-z0-9_]*@")
# One "key" = "value"; entry of a .strings file (comments and blank lines between entries).
STRINGS_ENTRY = re.compile(r'\s*"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;')
STRINGS_COMMENT = re.compile(r"\s*(/\*.*?\*/|//[^\n]*)", re.S)


def read_strings(path):
    text = open(path, encoding="utf-8").read()
    entries, position = {}, 0
    while position < len(text):
        comment = STRINGS_COMMENT.match(text, position)
        if comment:
            position = comment.end()
            continue
        entry = STRINGS_ENTRY.match(text, position)
        if entry:
            entries[entry.group(1)] = entry.group(2).encode().decode("unicode_escape").encode(
                "latin-1").decode("utf-8")
            position = entry.end()
            continue
        if text[position:].strip():
            raise ValueError(f"{path}: cannot read from: {text[position:position + 40]!r}")
        break
    return entries


def parser():
    p = argparse.ArgumentParser()
    p.add_argument("plist")
    p.add_argument("strings")
    p.add_argument("--executable", required=True)
    p.add_argument("--bundle-name", required=True)
    p.add_argument("--bundle-id", required=True)
    p.add_argument("--min-macos", required=True)
    p.add_argument("--version", required=True)
    return p


def results(info, strings, args):
    """Each check as (description, whether it holds)."""
    out = []

    def check(description, condition):
        out.append((description, bool(condition)))

    expected = {
        "CFBundleExecutable": args.executable,
        "CFBundleIdentifier": args.bundle_id,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": args.version,
        "CFBundleVersion": args.version,
        "LSMinimumSystemVersion": args.min_macos,
        "CFBundleDevelopmentRegion": "ru",
        "CFBundleIconFile": "lumikon-downloader.icns",
        # The name on disk, so that Finder takes the localized one.
        "CFBundleName": args.bundle_name,
        "CFBundleDisplayName": args.bundle_name,
    }
    for key, value in expected.items():
        check(f"{key} is {value!r} (found {info.get(key)!r})", info.get(key) == value)
    check("LSMinimumSystemVersion reads as a macOS version",
          re.fullmatch(r"1[1-9](\.\d+){0,2}|[2-9]\d(\.\d+){0,2}", str(info.get("LSMinimumSystemVersion")))
          is not None)
    check("ru among CFBundleLocalizations", "ru" in info.get("CFBundleLocalizations", []))
    check("the light appearance is asked for (NSRequiresAquaSystemAppearance)",
          info.get("NSRequiresAquaSystemAppearance") is True)
    check("NSHighResolutionCapable", info.get("NSHighResolutionCapable") is True)
    for key in ("CFBundleDisplayName", "CFBundleName", "NSDownloadsFolderUsageDescription"):
        check(f"{key} is Russian in ru.lproj/InfoPlist.strings (found {strings.get(key)!r})",
              CYRILLIC.search(strings.get(key, "")))
    check("the Downloads prompt is the same in Info.plist",
          info.get("NSDownloadsFolderUsageDescription") == strings.get(
              "NSDownloadsFolderUsageDescription"))
    check("Finder shows the localized name (LSHasLocalizedDisplayName)",
          info.get("LSHasLocalizedDisplayName") is True)
    left = [v for v in info.values() if isinstance(v, str) and PLACEHOLDER.search(v)]
    check(f"nothing left to fill in {left}", not left)
    return out


def main():
    args = parser().parse_args()
    with open(args.plist, "rb") as f:
        info = plistlib.load(f)
    checks = results(info, read_strings(args.strings), args)
    for description, holds in checks:
        print(("ok: " if holds else "FAILED: ") + description)
    failures = [d for d, holds in checks if not holds]
    if failures:
        print(f"{len(failures)} of the checks failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
