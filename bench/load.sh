#!/usr/bin/env bash
# Load comparison on loopback, one run, figures side by side:
#   - GET /v1/health requests/s of the relay and of nginx serving the same "ok" answer,
#   - POST /v1/sync round trips/s of small pushes into one space.
# SETTINGS lists wrk thread:connection pairs (default "2:64 4:128").
# Installs wrk and nginx-light when missing, builds the release build, starts both servers on
# free loopback ports, and stops them by their pids at the end. Bounded: DURATION seconds a run.
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${DURATION:-10}

scripts/install-deps wrk nginx-light
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavik-relay >/dev/null

work=$(mktemp -d)
relay_pid=""
nginx_pid=""
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
relay_port=$(free_port)
nginx_port=$(free_port)

build/release/tavik-relay --host 127.0.0.1 --port "$relay_port" --db "$work/bench.db" >"$work/relay.out" 2>&1 &
relay_pid=$!

cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /v1/health { default_type "text/plain; charset=utf-8"; return 200 "ok"; }
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

for port in "$relay_port" "$nginx_port"; do
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port)).close()" 2>/dev/null && break
    sleep 0.1
  done
done

rps() { awk '/Requests\/sec/ {print $2}'; }

# Each setting runs both servers back to back with the same wrk options; with more client
# threads the client itself is less of a limit.
printf '%-24s %14s %14s %7s %14s\n' "wrk (${DURATION}s each)" "relay health/s" "nginx health/s" "ratio" "relay sync/s"
for setting in ${SETTINGS:-2:64 4:128}; do
  t=${setting%%:*}
  c=${setting##*:}
  run() { wrk -t"$t" -c"$c" -d"${DURATION}s" "$@" | rps; }
  relay_health=$(run "http://127.0.0.1:$relay_port/v1/health")
  nginx_health=$(run "http://127.0.0.1:$nginx_port/v1/health")
  sync_rps=$(run -s bench/sync_push.lua "http://127.0.0.1:$relay_port/v1/sync")
  ratio=$(awk -v a="$relay_health" -v b="$nginx_health" 'BEGIN { printf "%.2f", a / b }')
  printf '%-24s %14s %14s %7s %14s\n' "-t$t -c$c" "$relay_health" "$nginx_health" "$ratio" "$sync_rps"
done
