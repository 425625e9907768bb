#!/usr/bin/env bash
# Usage: libproxy_isolation_test.sh <readelf> <proxy helper> <program>...
# The helper needs libproxy; none of the programs does (readelf's NEEDED entries).
set -euo pipefail
readelf=$1 helper=$2
shift 2
needs_libproxy() { "$readelf" -d "$1" | grep NEEDED | grep -q 'libproxy'; }
failures=0
if needs_libproxy "$helper"; then
  echo "ok: the helper $(basename "$helper") needs libproxy"
else
  echo "FAILED: the helper $(basename "$helper") does not need libproxy"
  failures=$((failures + 1))
fi
for program in "$@"; do
  if needs_libproxy "$program"; then
    echo "FAILED: $(basename "$program") needs libproxy:"
    "$readelf" -d "$program" | grep NEEDED | grep libproxy
    failures=$((failures + 1))
  else
    echo "ok: $(basename "$program") does not need libproxy"
  fi
done
exit $((failures > 0))
