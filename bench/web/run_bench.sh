#!/usr/bin/env bash
# usage: bench/web/run_bench.sh [seconds [rounds]]   (default: 10 seconds, 1 round)
# Drives the Manager's web server (web_bench_server) and nginx with wrk on loopback, serving the same bytes:
# a small static page at 48 connections ("small") and at 4 ("small4") and a 10 MB stream-sized file,
# "Connection: close" on every request (our server closes after each response; nginx runs with keep-alive
# off). Our server runs as the Manager configures it: its settings read from a settings store, the access
# log off ("ours") and on ("ourslog", small page only). The servers take turns in each of `rounds` rounds;
# prints the medians of requests/s and MB/s and our/nginx ratios.
# FERROW_BENCH_BUILD names a build folder where web_bench_server is already built (bench/run's);
# FERROW_BENCH_RESULTS names a file that receives one "<size>.<server>.<rps|mbs> <value>" line per figure.
# Installs wrk and nginx-light when missing. nginx runs from its own prefix and configuration in a temporary
# folder and is stopped by its pid.
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
cd "$(dirname "$0")/../.."

duration="${1:-10}"
rounds="${2:-1}"
small_conns=48
few_conns=4
big_conns=16
threads=4

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

build="${FERROW_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  build=build-webbench
  cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DFERROW_BENCH=OFF -DFERROW_PRODUCT=OFF >/dev/null
  cmake --build "$build" --target web_bench_server >/dev/null
fi
server_bin="$(find "$build" -name web_bench_server -type f -perm -u+x | head -n1)"

work="$(mktemp -d)"
server_pid=""
log_server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$log_server_pid" ] && kill "$log_server_pid" 2>/dev/null && wait "$log_server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root" "$work/nginx/logs"
chmod 755 "$work" "$work/root"  # nginx workers read the files under another user
head -c 612 /dev/urandom | base64 -w 76 | head -c 612 > "$work/root/small.html"
head -c 10485760 /dev/urandom > "$work/root/big.mp3"
chmod 644 "$work/root/"*

# Our servers pick their own ports and print them.
"$server_bin" --settings "$work/settings" "$work/root" > "$work/server.port" &
server_pid=$!
"$server_bin" --settings "$work/settings-log" --log "$work/httplog.html" "$work/root" > "$work/logserver.port" &
log_server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.port" ] && [ -s "$work/logserver.port" ] && break; sleep 0.05; done
our_port="$(cat "$work/server.port")"
log_port="$(cat "$work/logserver.port")"

nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
workers="$(nproc)"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/root;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/small.html" && break; sleep 0.05; done
curl -sf -o /dev/null "http://127.0.0.1:$our_port/small.html"
curl -sf -o /dev/null "http://127.0.0.1:$log_port/small.html"
# The log's own thread writes the entry just after the response.
for _ in $(seq 100); do grep -q "small.html" "$work/httplog.html" 2>/dev/null && break; sleep 0.05; done
grep -q "small.html" "$work/httplog.html"
cmp <(curl -sf "http://127.0.0.1:$our_port/big.mp3") <(curl -sf "http://127.0.0.1:$nginx_port/big.mp3")

# Runs wrk and prints "requests_per_second megabytes_per_second".
measure() {
  local out
  out="$(wrk -t"$threads" -c"$2" -d"${duration}s" -H "Connection: close" "$1")"
  echo "$out" >> "$work/wrk.log"
  local rps transfer
  rps="$(echo "$out" | awk '/Requests\/sec:/ {print $2}')"
  transfer="$(echo "$out" | awk '/Transfer\/sec:/ {print $2}')"
  local mbs
  mbs="$(echo "$transfer" | awk '{
    v = $1; u = $1; gsub(/[0-9.]/, "", u); gsub(/[A-Za-z]/, "", v);
    f = 1; if (u == "KB") f = 1/1024; else if (u == "GB") f = 1024; else if (u == "B") f = 1/1048576;
    printf "%.1f", v * f }')"
  echo "$rps $mbs"
}

# Each round measures every server once for each response, in turn; the figures are the medians of the rounds.
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A samples
for round in $(seq "$rounds"); do
  for kind in small small4 big; do
    conns=$small_conns
    file=small.html
    [ "$kind" = small4 ] && conns=$few_conns
    if [ "$kind" = big ]; then conns=$big_conns; file=big.mp3; fi
    servers="ours nginx"
    [ "$kind" != big ] && servers="ours ourslog nginx"
    for server in $servers; do
      port=$our_port
      [ "$server" = ourslog ] && port=$log_port
      [ "$server" = nginx ] && port=$nginx_port
      read -r rps mbs < <(measure "http://127.0.0.1:$port/$file" "$conns")
      samples[$kind.$server.rps]+=" $rps"
      samples[$kind.$server.mbs]+=" $mbs"
    done
  done
done

printf "%-8s %-7s %12s %10s\n" "response" "server" "requests/s" "MB/s"
declare -A result
for kind in small small4 big; do
  servers="ours nginx"
  [ "$kind" != big ] && servers="ours ourslog nginx"
  for server in $servers; do
    rps="$(echo "${samples[$kind.$server.rps]}" | median)"
    mbs="$(echo "${samples[$kind.$server.mbs]}" | median)"
    result[$kind.$server.rps]=$rps
    result[$kind.$server.mbs]=$mbs
    if [ -n "${FERROW_BENCH_RESULTS:-}" ]; then
      printf "%s.%s.rps %s\n%s.%s.mbs %s\n" "$kind" "$server" "$rps" "$kind" "$server" "$mbs" >> "$FERROW_BENCH_RESULTS"
    fi
    printf "%-8s %-7s %12s %10s\n" "$kind" "$server" "$rps" "$mbs"
  done
done
for pair in small.ours small.ourslog small4.ours small4.ourslog big.ours; do
  kind="${pair%%.*}"
  awk -v k="$pair" -v a="${result[$pair.rps]}" -v b="${result[$kind.nginx.rps]}" \
      -v c="${result[$pair.mbs]}" -v d="${result[$kind.nginx.mbs]}" \
      'BEGIN { printf "%-14s /nginx: requests %.2f, throughput %.2f\n", k, a / b, c / d }'
done
if grep -q "Socket errors" "$work/wrk.log"; then
  echo "wrk socket errors:"; grep -B8 "Socket errors" "$work/wrk.log" | grep -E "Running|Socket errors"
fi
