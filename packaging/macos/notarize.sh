#!/usr/bin/env bash
# Notarizes a signed LumikonDownloader.app or DMG with Apple's notary service and staples the
# ticket to it, so that Gatekeeper accepts it offline too. A bundle goes to the service as a
# zip (ditto), the ticket onto the bundle itself.
# Usage: notarize.sh FILE
# Environment: APPLE_ID, APPLE_TEAM_ID, APPLE_APP_PASSWORD; LUMIKON_NOTARY_TIMEOUT (notarytool's
# wait, default 30m), LUMIKON_STAPLE_ATTEMPTS and LUMIKON_STAPLE_DELAY (seconds) for stapling,
# which fails now and then for a while after the service accepted; XCRUN, DITTO and PLUTIL name
# other tools (tests).
set -euo pipefail
file=${1:?usage: notarize.sh FILE}
: "${APPLE_ID:?APPLE_ID is needed}" "${APPLE_TEAM_ID:?APPLE_TEAM_ID is needed}"
: "${APPLE_APP_PASSWORD:?APPLE_APP_PASSWORD is needed}"
xcrun=${XCRUN:-xcrun}
ditto=${DITTO:-ditto}
plutil=${PLUTIL:-plutil}
timeout=${LUMIKON_NOTARY_TIMEOUT:-30m}
attempts=${LUMIKON_STAPLE_ATTEMPTS:-5}
delay=${LUMIKON_STAPLE_DELAY:-20}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-notary.XXXXXX")
trap 'rm -rf "$work"' EXIT
submitted=$file
case $file in
  *.app | *.app/)
    submitted="$work/$(basename "$file" .app).zip"
    "$ditto" -c -k --keepParent "$file" "$submitted"
    ;;
esac

login=(--apple-id "$APPLE_ID" --team-id "$APPLE_TEAM_ID" --password "$APPLE_APP_PASSWORD")
answer="$work/answer.json"
notary_status=0
"$xcrun" notarytool submit "$submitted" "${login[@]}" --wait --timeout "$timeout" \
  --output-format json >"$answer" || notary_status=$?
# An answer that is not the JSON expected (a refused login, a network failure, the time-out)
# is printed as it came, rather than lost to plutil's own error.
status=$("$plutil" -extract status raw -o - "$answer" 2>/dev/null) || status=""
if [ "$status" != Accepted ]; then
  echo "notarytool ended with status $notary_status and answered:" >&2
  cat "$answer" >&2
  id=$("$plutil" -extract id raw -o - "$answer" 2>/dev/null) || id=""
  if [ -n "$id" ]; then
    "$xcrun" notarytool log "$id" "${login[@]}" >&2 || true
  fi
  echo "notarization of $(basename "$file"): ${status:-no status in the answer above}" >&2
  exit 1
fi

attempt=1
until "$xcrun" stapler staple "$file"; do
  if [ "$attempt" -ge "$attempts" ]; then
    echo "stapling $(basename "$file") failed $attempt times" >&2
    exit 1
  fi
  echo "stapling failed, try $attempt of $attempts; again in ${delay}s" >&2
  sleep "$delay"
  attempt=$((attempt + 1))
done
"$xcrun" stapler validate "$file"
