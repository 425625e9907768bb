#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
# Usage: scripts/test.sh [default|debug|sanitize|fuzz|windows-cross|windows-cross-app]
#   default, debug, sanitize: also check that every tracked C++ file is formatted.
#   fuzz: builds the libFuzzer targets with clang and runs each for FUZZ_RUNS inputs
#         (default 200000); not part of CI.
#   windows-cross: builds the Windows libraries from Debian's sources once
#         (scripts/windows-deps.sh), cross-builds the Qt-free core and its tests with
#         mingw-w64 and runs them under Wine (the installer around a console stand-in, and a
#         verified HTTPS download through Schannel among them).
#   windows-cross-app: the same with Qt for Windows (built once per machine into a cache,
#         about 15 minutes on two cores the first time, or unpacked from a prebuilt archive
#         of the same key when LUMIKON_QT_ARCHIVES names a folder that holds one): the whole
#         program, its window tests under Wine, the installer around the real program and the
#         headless Windows demo.
#   Both also build this machine's own demo service (preset default), which the Windows demo
#   and TLS tests talk to.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

if [ "$preset" = fuzz ]; then
  scripts/setup.sh fuzz
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)"
  runs="${FUZZ_RUNS:-200000}"
  for target in descriptor config proxy user_dirs log_line naming; do
    corpus="build/fuzz/corpus/$target"
    mkdir -p "$corpus"
    cp -n "tests/fuzz/corpus/$target"/* "$corpus/" 2>/dev/null || true
    echo "== ${target}_fuzz: $runs runs"
    log="build/fuzz/${target}_fuzz.log"
    # libFuzzer exits non-zero on a finding and leaves the input as crash-* in the folder.
    if ! (cd build/fuzz && "tests/fuzz/${target}_fuzz" -runs="$runs" -max_len=4096 \
          -print_final_stats=1 "corpus/$target") >"$log" 2>&1; then
      tail -n 40 "$log"
      echo "${target}_fuzz found a failure; its input is in build/fuzz" >&2
      exit 1
    fi
    grep -E '^(Done |stat::number_of_executed_units|stat::peak_rss_mb)' "$log"
  done
  exit 0
fi

if [ "$preset" = windows-cross ] || [ "$preset" = windows-cross-app ]; then
  scripts/setup.sh windows
  if [ "$preset" = windows-cross-app ]; then scripts/windows-deps.sh --qt; else scripts/windows-deps.sh; fi
  scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target lumikon-demo-service
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)"
  exit 0
fi

scripts/setup.sh
# The checked-in .clang-format is kept: a tracked C++ file it would change fails the run. The
# major version is pinned, since another one formats some constructs differently.
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror \
    || { echo "Formatting differs from .clang-format: run clang-format-14 -i on the files above" >&2; exit 1; }
fi
# The service's concern folders build on one another one way only.
python3 scripts/check_layers.py >/dev/null
# The release workflow: actionlint, shellcheck on its scripts, and the rules that keep its
# macOS job from hanging or passing by a skip.
scripts/lint-workflows.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
