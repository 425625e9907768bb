#!/usr/bin/env bash
# The Windows build's TLS for real: Schannel and the system's trust store, no CA file, as the
# program ships. Starts three HTTPS demo services on this machine (the host build's): one
# with a certificate for 127.0.0.1 and one for another name, both from a test CA made here,
# and one with a self-signed certificate for 127.0.0.1; then runs the WindowsTls tests of the
# cross-built service_tests under Wine in a throw-away prefix of this run's own, whose Root
# store the tests give the test CA. The two untrusted services must hear no request at all.
# Exit 77 (skipped) when the host build's demo service is not there.
# Usage: windows_tls_test.sh DEMO_SERVICE WINE_RUN SERVICE_TESTS_EXE
set -euo pipefail
service=$1 wine_run=$2 tests_exe=$3
if [ ! -x "$service" ]; then
  echo "skipped: no host build of the demo service at $service (build the default preset first)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-tls-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -d "$work/wine" ]; then WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

ssl() { openssl "$@" 2>>"$work/openssl.log" >/dev/null; }
ssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Lumikon test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
issue() {  # name, subjectAltName
  ssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$2" >"$1.ext"
  ssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.ext"
}
issue good IP:127.0.0.1
issue wrong DNS:wrong.example
ssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj "/CN=127.0.0.1" \
  -addext subjectAltName=IP:127.0.0.1 -addext extendedKeyUsage=serverAuth

mkdir files
head -c 3000000 /dev/urandom >files/Setup.bin
code=TLS-TEST-2718
printf '{"%s": {"platform": "windows", "file": "Setup.bin"}}\n' "$code" >codes.json
start() {  # name: an HTTPS service with NAME.pem; its URL in NAME.url
  "$service" --files files --codes codes.json --port 0 --cert "$1.pem" --key "$1.key" \
    --url-file "$1.url" --completions "$1.jsonl" >"$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$1.url" ] && return 0
    sleep 0.1
  done
  cat "$1.log"
  return 1
}
start good
start wrong
start self

status=0
LUMIKON_TLS_CA="Z:$work/ca.pem" LUMIKON_TLS_SERVICE="$(cat good.url)" \
  LUMIKON_TLS_WRONG_NAME_SERVICE="$(cat wrong.url)" LUMIKON_TLS_SELF_SIGNED_SERVICE="$(cat self.url)" \
  LUMIKON_TLS_CODE="$code" \
  "$wine_run" "$work/wine" "$tests_exe" --gtest_filter='WindowsTls.*:Certificates/WindowsTlsRefuses.*' >tests.log 2>&1 || status=$?
cat tests.log
[ "$status" -eq 0 ] || exit "$status"
# The verified download and the refusals ran, and the service heard the completion report.
for test in WindowsTls.TheSystemTrustStoreVerifiesADownloadFromActivationToReport \
  Certificates/WindowsTlsRefuses.{TheActivation,TheFile,TheReport}/{SelfSigned,ForAnotherName}; do
  grep -qF "[       OK ] $test" tests.log || { echo "$test did not run"; exit 1; }
done
[ -s good.jsonl ] || { echo "no completion report reached the service"; exit 1; }
# The service logs each request it hears: the trusted one heard the activation, the others
# nothing, not even a request line.
grep -q '^request: POST /api/activate' good.log || { echo "the trusted service logged no request"; exit 1; }
for name in wrong self; do
  if grep '^request:' "$name.log"; then
    echo "a request reached the service with the $name certificate"
    exit 1
  fi
done
echo "verified download over https through Schannel; report: $(cat good.jsonl)"
