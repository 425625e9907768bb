#!/usr/bin/env bash
# The verified download beside curl, wget and aria2c on emulated real lines: delay, jitter, loss
# and a bandwidth limit between two network namespaces of its own.
#
#   server namespace: nginx on 10.77.0.1 (random files over http; with --report-over-line the
#                     completion report too, over https), tap lkbs on a VDE hub (vde_switch)
#   client namespace: tap lkbc, joined to the hub by wirefilter, which delays, jitters, drops
#                     and limits what crosses it in both directions; by default a second nginx
#                     on 127.0.0.1 answers the completion report, so that the line carries only
#                     the file, as for the peers, which send no report
#
# Each profile is first proven by ping (idle) and a wire-only transfer (curl to /dev/null, with
# ping under load and the server's congestion control read from ss); then, in interleaved
# rounds (the order rotates, the previous output is deleted right before each timed run), the
# verified download (lumikon_bench --fetch), curl -o, wget, aria2c -x1 and aria2c -x4 -s4 -k1M
# (and the verified download with --connections 1 when lumikon_bench takes that switch).
# Printed per profile and sender: each tool's median MB/s (10^6 bytes) and the medians of its
# per-round ratios to curl and to the best peer (the fastest of curl, wget and the two aria2c),
# and the verified download's median tail from the last byte received to "complete".
#
# Usage: bench/net_bench.sh [--rounds N] [--profiles 20ms,40ms,80ms,150ms] [--senders cubic,bbr]
#                           [--build DIR] [--work DIR] [--size-mib N] [--timeout SECONDS]
#                           [--proof-seconds SECONDS] [--report-over-line]
#   --size-mib: the same file size for every profile instead of each one's own (quick checks)
#   --timeout: the most one timed run may take (default 1800 s); a run that takes longer fails
#   --report-over-line: the completion report goes to the server across the line (https), as
#     the program's service would be far away: the verified download pays its round trips
# Needs root (namespaces, taps) and the packages of `scripts/setup.sh bench`. Ends only the
# processes it started, by their PID, and removes its namespaces even on failure or Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3
profiles=20ms,40ms,80ms,150ms
senders=cubic,bbr
build=build/default
work="${TMPDIR:-/var/tmp}/lumikon-net-bench"
size_override=
per_run=1800
proof_seconds=15
report_over_line=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --profiles) profiles="$2"; shift 2 ;;
    --senders) senders="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --size-mib) size_override="$2"; shift 2 ;;
    --timeout) per_run="$2"; shift 2 ;;
    --proof-seconds) proof_seconds="$2"; shift 2 ;;
    --report-over-line) report_over_line=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# name: round trip (ms), jitter of the round trip (ms), loss (% each way), bandwidth (Mbit/s),
# file (MiB)
declare -A profile_def=(
  [20ms]="20 0 0 100 256"
  [40ms]="40 0 0 20 64"
  [80ms]="80 0 0.5 100 16"
  [150ms]="150 10 1 100 8"
)

[ "$(id -u)" = 0 ] || { echo "run as root: it makes network namespaces and tap devices" >&2; exit 1; }
for tool in vde_switch wirefilter aria2c wget curl ip ping ss openssl python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh bench" >&2; exit 1; }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_bin" ] || { echo "nginx is missing: run scripts/setup.sh bench" >&2; exit 1; }
bench="$(realpath -m "$build/bench/lumikon_bench")"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target lumikon_bench)" >&2; exit 1; }
IFS=, read -r -a profile_list <<<"$profiles"
IFS=, read -r -a sender_list <<<"$senders"
for p in "${profile_list[@]}"; do
  [ -n "${profile_def[$p]:-}" ] || { echo "unknown profile $p (try: 20ms, 40ms, 80ms, 150ms)" >&2; exit 2; }
done

# The server's congestion control is chosen on its route to the client; BBR may be a module.
available=$(sysctl -n net.ipv4.tcp_available_congestion_control)
if [[ " $senders " == *bbr* ]] && [[ " $available " != *" bbr "* ]]; then
  modprobe tcp_bbr 2>/dev/null || true
  available=$(sysctl -n net.ipv4.tcp_available_congestion_control)
fi
usable=()
for s in "${sender_list[@]}"; do
  if [[ " $available " == *" $s "* ]]; then
    usable+=("$s")
  else
    echo "congestion control $s is not available on this kernel ($available): left out"
  fi
done
[ ${#usable[@]} -gt 0 ] || { echo "no usable sender" >&2; exit 1; }

# Every peer ignores its own configuration files and any proxy: nothing may leave the machine.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ftp_proxy FTP_PROXY
export no_proxy=10.77.0.1 NO_PROXY=10.77.0.1

server_ip=10.77.0.1
client_ip=10.77.0.2
ns_s="lumikon-bench-s-$$"
ns_c="lumikon-bench-c-$$"
mkdir -p "$work/www"
run="$(realpath -m "$work/run.$$")"
mkdir -p "$run/nginx" "$run/report" "$run/client/home/Downloads" "$run/client/out"
results="$run/results.tsv"
: >"$results"

nginx_pid=
report_pid=
current=
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  [ -z "$current" ] || kill "$current" 2>/dev/null || true
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -z "$report_pid" ] || kill "$report_pid" 2>/dev/null || true
  for f in wirefilter.pid switch.pid; do
    [ ! -s "$run/$f" ] || kill "$(cat "$run/$f")" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  ip netns del "$ns_c" 2>/dev/null || true
  ip netns del "$ns_s" 2>/dev/null || true
  if [ "$rc" = 0 ]; then
    rm -rf "$run"
  else
    rm -rf "$run/client" "$run/hub"
    echo "failed; logs kept in $run" >&2
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to $2 tenths of a second for a command to succeed.
wait_for() {
  local tries=$2
  while [ "$tries" -gt 0 ]; do
    eval "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

ip netns add "$ns_s"
ip netns add "$ns_c"
ip -n "$ns_s" link set lo up
ip -n "$ns_c" link set lo up
# Each connection starts afresh, as a server sees a new client: no slow-start threshold kept
# from the tool that ran before.
ip netns exec "$ns_s" sysctl -q -w net.ipv4.tcp_no_metrics_save=1
ip netns exec "$ns_s" vde_switch --daemon --hub --tap lkbs --sock "$run/hub" \
  --pidfile "$run/switch.pid" </dev/null >"$run/switch.log" 2>&1
wait_for "ip -n $ns_s link show lkbs" 50 || { echo "vde_switch made no tap" >&2; exit 1; }
ip -n "$ns_s" addr add "$server_ip/24" dev lkbs
ip -n "$ns_s" link set lkbs up

# The link: wirefilter between the hub and the client's tap, restarted for each profile.
link_up() {
  local rtt=$1 jitter=$2 loss=$3 mbit=$4
  local rate=$((mbit * 125000))
  local delay=$((rtt / 2))
  [ "$jitter" = 0 ] || delay="$delay+$((jitter / 2))"
  # The bottleneck's queue: about one bandwidth-delay product beyond the line itself.
  local queue=$((mbit * 250 * rtt))
  local args=(-d "$delay" -b "$rate" -c "$queue")
  [ "$loss" = 0 ] || args+=(-l "$loss")
  rm -f "$run/wirefilter.pid"
  ip netns exec "$ns_c" wirefilter --daemon --pidfile "$run/wirefilter.pid" \
    -v "$run/hub:tap://lkbc" "${args[@]}" </dev/null >"$run/wirefilter.log" 2>&1
  wait_for "ip -n $ns_c link show lkbc" 50 || { echo "wirefilter made no tap" >&2; exit 1; }
  ip -n "$ns_c" addr add "$client_ip/24" dev lkbc
  ip -n "$ns_c" link set lkbc up
  wait_for "ip netns exec $ns_c ping -c1 -W1 $server_ip" 100 || { echo "no route over the link" >&2; exit 1; }
  echo "  wirefilter ${args[*]}"
}
link_down() {
  if [ -s "$run/wirefilter.pid" ]; then
    local pid
    pid=$(cat "$run/wirefilter.pid")
    kill "$pid" 2>/dev/null || true
    wait_for "! kill -0 $pid" 50 || true
    rm -f "$run/wirefilter.pid"
  fi
  wait_for "! ip -n $ns_c link show lkbc" 50 || true
}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=$server_ip" -addext "subjectAltName=IP:$server_ip" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -keyout "$run/nginx/key.pem" -out "$run/nginx/cert.pem" 2>/dev/null
ca="$run/nginx/cert.pem"
cat >"$run/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $run/nginx/error.log;
pid $run/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $run/nginx/body;
  proxy_temp_path $run/nginx/proxy;
  fastcgi_temp_path $run/nginx/fastcgi;
  uwsgi_temp_path $run/nginx/uwsgi;
  scgi_temp_path $run/nginx/scgi;
  types { application/octet-stream bin; }
  server {
    listen $server_ip:8080;
    listen $server_ip:8443 ssl;
    ssl_certificate $run/nginx/cert.pem;
    ssl_certificate_key $run/nginx/key.pem;
    root $(realpath "$work/www");
    location = /api/complete { default_type application/json; return 200 '{}'; }
  }
}
CONF
ip netns exec "$ns_s" "$nginx_bin" -p "$run/nginx" -c "$run/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_for "[ -s $run/nginx/nginx.pid ]" 50 || { echo "nginx did not start" >&2; exit 1; }

# The completion report: by default answered inside the client's namespace on its loopback
# (plain http is allowed there), so that only the file crosses the line.
if [ "$report_over_line" = 1 ]; then
  api=(--api "https://$server_ip:8443" --ca "$ca")
else
  cat >"$run/report/nginx.conf" <<CONF
worker_processes 1;
error_log $run/report/error.log;
pid $run/report/nginx.pid;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path $run/report/body;
  proxy_temp_path $run/report/proxy;
  fastcgi_temp_path $run/report/fastcgi;
  uwsgi_temp_path $run/report/uwsgi;
  scgi_temp_path $run/report/scgi;
  server {
    listen 127.0.0.1:8081;
    location = /api/complete { default_type application/json; return 200 '{}'; }
  }
}
CONF
  ip netns exec "$ns_c" "$nginx_bin" -p "$run/report" -c "$run/report/nginx.conf" \
    -g 'daemon off;' &
  report_pid=$!
  wait_for "[ -s $run/report/nginx.pid ]" 50 || { echo "the report's nginx did not start" >&2; exit 1; }
  api=(--api "http://127.0.0.1:8081")
fi

# The verified download with one connection, where the program can use several.
connections=()
if "$bench" --idle --connections 1 >/dev/null 2>&1; then connections=(--connections 1); fi
tools=(verified curl wget aria2-x1 aria2-x4)
[ ${#connections[@]} = 0 ] || tools=(verified verified-c1 curl wget aria2-x1 aria2-x4)

echo "nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///'), curl $(curl --version | head -1 | cut -d' ' -f2)," \
  "wget $(wget --version | head -1 | cut -d' ' -f3), aria2c $(aria2c --version | head -1 | cut -d' ' -f3)," \
  "kernel $(uname -r), $(nproc) cores; $bench$([ ${#connections[@]} = 0 ] || echo ' (takes --connections)')"
echo "senders: ${usable[*]}; rounds: $rounds; tools: ${tools[*]}; completion report:" \
  "$([ "$report_over_line" = 1 ] && echo "across the line" || echo "on the client's loopback")"

# One timed run in the client namespace: its wall time in $seconds, its status in $status.
timed() {
  local start end
  start=$(date +%s%N)
  ip netns exec "$ns_c" timeout "$per_run" "$@" >"$run/tool.log" 2>&1 &
  current=$!
  status=0
  wait "$current" || status=$?
  current=
  end=$(date +%s%N)
  seconds=$(python3 -c "print(($end - $start) / 1e9)")
}

out="$run/client/out/peer.bin"
downloads="$run/client/home/Downloads"
# Runs one tool once; fails the benchmark unless it brought exactly the file.
run_tool() {
  local tool=$1 url=$2 size=$3 sha=$4
  rm -f "$out" "$out.aria2" "$run/tail.txt" "$downloads"/* "$downloads"/.[!.]* 2>/dev/null || true
  case "$tool" in
    verified | verified-c1)
      local extra=()
      [ "$tool" = verified ] || extra=("${connections[@]}")
      timed "$bench" --fetch "$run/client/home" --url "$url" --sha256 "$sha" --size "$size" \
        "${api[@]}" --tail-file "$run/tail.txt" "${extra[@]}" ;;
    curl) timed curl -q -sS -o "$out" "$url" ;;
    wget) timed wget --no-config -q -O "$out" "$url" ;;
    aria2-x1 | aria2-x4)
      local split=(-x1)
      [ "$tool" = aria2-x1 ] || split=(-x4 -s4 -k1M)
      timed aria2c --no-conf -q "${split[@]}" --allow-overwrite=true --auto-file-renaming=false \
        -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
  esac
  if [ "$status" != 0 ]; then
    echo "$tool failed (status $status):" >&2
    tail -5 "$run/tool.log" >&2
    exit 1
  fi
  tail_seconds=0
  case "$tool" in
    # Checks length and SHA-256 itself, and exits 0 only on "complete"; its tail is the time
    # from the last byte received to that event (the flush, the rename, the report).
    verified*) [ ! -s "$run/tail.txt" ] || tail_seconds=$(cat "$run/tail.txt") ;;
    *)
      if [ "$(stat -c %s "$out")" != "$size" ] || [ "$(sha256sum "$out" | cut -d' ' -f1)" != "$sha" ]; then
        echo "$tool brought other bytes than the file's" >&2
        exit 1
      fi ;;
  esac
}

for p in "${profile_list[@]}"; do
  read -r rtt jitter loss mbit size_mib <<<"${profile_def[$p]}"
  [ -z "$size_override" ] || size_mib=$size_override
  size=$((size_mib * 1048576))
  file="$work/www/bench-${size_mib}MiB.bin"
  if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" != "$size" ]; then
    head -c "$size" /dev/urandom >"$file.$$"
    mv "$file.$$" "$file"
  fi
  sha=$(sha256sum "$file" | cut -d' ' -f1)
  url="http://$server_ip:8080/$(basename "$file")"
  label="$rtt ms RTT$([ "$jitter" = 0 ] || echo ", $jitter ms jitter"), $mbit Mbit/s, $([ "$loss" = 0 ] && echo "no loss" || echo "$loss % loss"), $size_mib MiB"
  echo
  echo "== $p: $label"
  link_up "$rtt" "$jitter" "$loss" "$mbit"
  ip netns exec "$ns_c" ping -q -c 300 -i 0.01 -W 2 "$server_ip" >"$run/ping.txt" || true
  echo "  ping, idle: $(grep -o '[0-9.]*% packet loss' "$run/ping.txt") of 300 round trips," \
    "rtt min/avg/max/mdev $(grep -o '= .*' "$run/ping.txt" | cut -c3-)"
  for sender in "${usable[@]}"; do
    ip -n "$ns_s" route replace "$client_ip/32" dev lkbs congctl "$sender"
    # The wire alone: curl to /dev/null for at most proof_seconds, with ping under load and
    # the congestion control the server's socket really uses.
    ip netns exec "$ns_c" curl -q -s -o /dev/null --max-time "$proof_seconds" \
      -w '%{speed_download} %{size_download}\n' "$url" >"$run/wire.txt" 2>/dev/null &
    current=$!
    cc=
    for _ in $(seq 50); do
      cc=$(ip netns exec "$ns_s" ss -tinH state established "( sport = :8080 )" |
        grep -owE 'cubic|bbr|reno' | sort -u | tr '\n' ' ' || true)
      [ -z "$cc" ] || break
      sleep 0.1
    done
    ip netns exec "$ns_c" ping -q -c 10 -i 0.1 "$server_ip" >"$run/ping-load.txt" 2>&1 || true
    wait "$current" || true
    current=
    read -r speed got <"$run/wire.txt"
    echo "  $sender: wire alone $(python3 -c "print(f'{$speed / 1e6:.2f}')") MB/s over $((got / 1048576)) MiB" \
      "(the line: $(python3 -c "print(f'{$mbit / 8:.2f}')") MB/s of frames), ping under load" \
      "$(grep -o '= [0-9.]*/[0-9.]*' "$run/ping-load.txt" | cut -d/ -f2) ms avg, server socket: ${cc:-not seen}"
    [[ " $cc " == *" $sender "* ]] || { echo "the server did not send with $sender" >&2; exit 1; }
    for ((r = 0; r < rounds; r++)); do
      line="  $sender round $((r + 1)):"
      for ((k = 0; k < ${#tools[@]}; k++)); do
        tool=${tools[$(((r + k) % ${#tools[@]}))]}
        run_tool "$tool" "$url" "$size" "$sha"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$p" "$label" "$sender" "$((r + 1))" "$tool" "$seconds" "$size" "$tail_seconds" >>"$results"
        line+=" $tool $(python3 -c "print(f'{$size / 1e6 / $seconds:.2f}')")"
      done
      echo "$line MB/s"
    done
  done
  link_down
done

echo
python3 bench/net_summary.py "$results"
cp "$results" "$work/results-$(date -u +%Y%m%dT%H%M%SZ).tsv"
