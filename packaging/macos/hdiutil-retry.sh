#!/bin/sh
# hdiutil for CPack (CPACK_COMMAND_HDIUTIL): the same command, tried again when it fails, as
# build machines now and then answer "Resource busy" while something still looks at an image.
# HDIUTIL names the real one; LUMIKON_HDIUTIL_ATTEMPTS and LUMIKON_HDIUTIL_DELAY (seconds,
# doubled after each failure) set the patience.
hdiutil=${HDIUTIL:-/usr/bin/hdiutil}
attempts=${LUMIKON_HDIUTIL_ATTEMPTS:-5}
delay=${LUMIKON_HDIUTIL_DELAY:-2}

# A failed "convert" may leave a partial image where the next try must write (-o).
output=
previous=
for argument in "$@"; do
  case $previous in -o | -output) output=$argument ;; esac
  previous=$argument
done

attempt=1
while :; do
  "$hdiutil" "$@" && exit 0
  status=$?
  if [ "$attempt" -ge "$attempts" ]; then
    echo "hdiutil $1 failed $attempt times (status $status)" >&2
    exit "$status"
  fi
  echo "hdiutil $1 failed (status $status), try $attempt of $attempts; again in ${delay}s" >&2
  [ "$1" != convert ] || [ -z "$output" ] || rm -f "$output"
  sleep "$delay"
  delay=$((delay * 2))
  attempt=$((attempt + 1))
done
