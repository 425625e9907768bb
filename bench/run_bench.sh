#!/usr/bin/env bash
# Serves a large file from nginx on loopback (http and https) and runs lumikon_bench, which
# times in the same run the verified download, curl, the wire alone (curl to /dev/null), the
# disk alone and SHA-256 alone over the same bytes in memory, and prints the verified
# download's ratio to the slowest of wire, disk and SHA-256: the limit it can reach.
# Usage: bench/run_bench.sh [--size-gib N] [--rounds N] [--scheme http|https|both] [--build DIR] [--work DIR]
#                           [--rate MB_PER_S] [-- lumikon_bench options, e.g. --flush-interval 0 --no-reserve]
#   --rate: nginx sends each download at most this many MB/s (limit_rate), a real link rather
#           than loopback
# Needs nginx (Debian's nginx-light), openssl, curl and sha256sum. Ends only the nginx it
# started, by its PID.
set -euo pipefail
cd "$(dirname "$0")/.."

size_gib=1
rounds=5
scheme=both
rate=0
extra=()
build=build/default
work="${TMPDIR:-/var/tmp}/lumikon-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --size-gib) size_gib="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --scheme) scheme="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

bench="$build/bench/lumikon_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target lumikon_bench)" >&2; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_bin" ] || { echo "nginx is missing: apt-get install nginx-light" >&2; exit 1; }

size=$((size_gib * 1024 * 1024 * 1024))
need=$(( (size * 2 + 512 * 1024 * 1024) / 1024 ))
mkdir -p "$work/www" "$work/nginx"
avail=$(df -Pk "$work" | awk 'NR==2 {print $4}')
existing=$(stat -c %s "$work/www/bench.bin" 2>/dev/null || echo 0)
if [ "$existing" != "$size" ] && [ "$avail" -lt "$need" ]; then
  echo "not enough disk in $work for ${size_gib} GiB (need $((need / 1024 / 1024)) GiB)" >&2; exit 1
fi

if [ "$existing" != "$size" ]; then
  echo "making a ${size_gib} GiB file of random bytes..."
  head -c "$size" /dev/urandom > "$work/www/bench.bin"
fi
sha=$(sha256sum "$work/www/bench.bin" | cut -d' ' -f1)

if [ ! -s "$work/nginx/cert.pem" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" 2>/dev/null
fi

# A port where nothing answers yet.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
http_port=$(free_port)
https_port=$(free_port)
[ "$http_port" != "$https_port" ] || https_port=$((http_port + 1))
# The service's API on a server of its own: no download opens extra connections to it.
api_port=$(free_port)
while [ "$api_port" = "$http_port" ] || [ "$api_port" = "$https_port" ]; do api_port=$(free_port); done
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/nginx/cert.pem;
    ssl_certificate_key $work/nginx/key.pem;
    root $work/www;
    $( [ "$rate" = 0 ] || echo "limit_rate ${rate}m;" )
  }
  server {
    listen 127.0.0.1:$api_port;
    location = /api/complete { default_type application/json; return 200 '{}'; }
  }
}
CONF

"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$api_port/api/complete" -X POST && break
  sleep 0.1
done

# The worker process serves the file; its processor time shows how busy the server was.
worker_pid=$(cat "/proc/$nginx_pid/task/$nginx_pid/children" 2>/dev/null | awk '{print $1}')
server=()
[ -z "$worker_pid" ] || server=(--server-pid "$worker_pid")

echo "nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///'), curl $(curl --version | head -1 | cut -d' ' -f2), $(nproc) cores"
link=loopback
[ "$rate" = 0 ] || link="${rate} MB/s"
[ "$scheme" = https ] || "$bench" --label "http, $link" "${extra[@]}" --url "http://127.0.0.1:$http_port/bench.bin" --sha256 "$sha" --size "$size" \
  --api "http://127.0.0.1:$api_port" --rounds "$rounds" --work "$work/out" --source "$work/www/bench.bin" "${server[@]}"
[ "$scheme" = http ] || "$bench" --label "https, $link" "${extra[@]}" --url "https://127.0.0.1:$https_port/bench.bin" --sha256 "$sha" --size "$size" \
  --api "http://127.0.0.1:$api_port" --ca "$work/nginx/cert.pem" --rounds "$rounds" --work "$work/out" --source "$work/www/bench.bin" "${server[@]}"
