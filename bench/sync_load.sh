#!/usr/bin/env bash
# Sync load on loopback, relay builds back to back: for every workload each relay binary given
# (default: this tree's release build) gets a fresh database and process, pinned to RELAY_CPUS,
# with the client (build/release/bench/sync_load) pinned to CLIENT_CPUS.
#   push1  one client, 2000 new 1 KiB changes a push, a new space every 10 pushes
#   push8  eight such clients (the transactions take turns)
#   pull1  one client paging through a 20000-row space, 500 rows a page; pull8 eight of them
#   big    twelve clients pushing 4 MiB bodies (eight admitted at once): the relay's RSS
# Beside the end-to-end push, the in-process push of the same 2000 changes
# (sync_transaction_bench next to the relay binary, when there is one).
#   bench/sync_load.sh [RELAY...]   e.g. bench/sync_load.sh /work/baseline/tavik-relay build/release/tavik-relay
# Env: WORKLOADS (default "push1 push8 pull1 pull8 big"), ROUNDS (default 1), PUSHES (default 40),
# INPROCESS=0 to skip the in-process figure (measured after each end-to-end push1).
set -euo pipefail
cd "$(dirname "$0")/.."
RELAY_CPUS=${RELAY_CPUS:-0-3}
CLIENT_CPUS=${CLIENT_CPUS:-4-7}
WORKLOADS=${WORKLOADS:-push1 push8 pull1 pull8 big}
ROUNDS=${ROUNDS:-1}
PUSHES=${PUSHES:-40}
client=build/release/bench/sync_load
[ -x "$client" ] || cmake --build --preset release -j4 --target sync_load >/dev/null
relays=("$@")
[ ${#relays[@]} -gt 0 ] || relays=(build/release/tavik-relay)

work=$(mktemp -d)
relay_pid=""
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_relay() {
  rm -rf "$work/db" "$work/relay.out" && mkdir "$work/db"
  port=$(free_port)
  taskset -c "$RELAY_CPUS" "$1" --host 127.0.0.1 --port "$port" --db "$work/db/relay.db" \
    >"$work/relay.out" 2>&1 &
  relay_pid=$!
  for _ in $(seq 100); do
    grep -qs listening "$work/relay.out" && return
    sleep 0.1
  done
  cat "$work/relay.out"
  exit 1
}

stop_relay() {
  kill "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=""
}

run_client() { taskset -c "$CLIENT_CPUS" "$client" "$port" "$@"; }

# The in-process push of the same 2000 changes, by the sync_transaction_bench next to `relay`.
in_process() {
  local dir bench ms
  dir=$(dirname "$1")
  for bench in "$dir/bench/sync_transaction_bench" "$dir/sync_transaction_bench"; do
    [ -x "$bench" ] || continue
    ms=$(taskset -c "$RELAY_CPUS" "$bench" --benchmark_filter='^push/relay/' \
      2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' | awk '/^push\/relay.*median/ {print $2}')
    printf '%-40s push in process %s ms changes/s=%.0f\n' "$1" "$ms" \
      "$(awk -v ms="$ms" 'BEGIN { print 2000 / (ms / 1000) }')"
    return
  done
}

# Each figure is printed as it is measured, then the median of each relay's over the rounds.
for round in $(seq "$ROUNDS"); do
  for workload in $WORKLOADS; do
    for relay in "${relays[@]}"; do
      start_relay "$relay"
      printf '%-40s ' "$relay"
      case $workload in
        push1) run_client push --clients 1 --pushes "$PUSHES" ;;
        push8) run_client push --clients 8 --pushes $(( (PUSHES + 7) / 8 * 2 )) ;;
        pull1) run_client pull --clients 1 --passes 10 ;;
        pull8) run_client pull --clients 8 --passes 3 ;;
        big) run_client big --clients 12 --pushes 4 --pid "$relay_pid" ;;
        *) echo "unknown workload $workload"; exit 1 ;;
      esac
      stop_relay
      # Right after the end-to-end push, so that both meet the machine in the same state.
      if [ "$workload" = push1 ] && [ "${INPROCESS:-1}" = 1 ]; then
        in_process "$relay"
      fi
    done
  done
done | tee "$work/figures"

echo "medians over $ROUNDS round(s):"
awk '{
  what = $2 " " $3
  if ($3 == "in") what = "push in process"
  for (i = 4; i <= NF; i++) {
    if (split($i, kv, "=") != 2 || kv[1] !~ /^(changes\/s|rows\/s|MB\/s|p50|p99|peak\(sampled\)|after3s)$/)
      continue
    key = $1 SUBSEP what SUBSEP kv[1]
    if (!(key in n)) order[++keys] = key
    values[key, ++n[key]] = kv[2] + 0
  }
}
END {
  for (k = 1; k <= keys; k++) {
    key = order[k]
    m = n[key]
    for (i = 1; i <= m; i++) sorted[i] = values[key, i]
    for (i = 2; i <= m; i++)
      for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
      }
    median = m % 2 ? sorted[(m + 1) / 2] : (sorted[m / 2] + sorted[m / 2 + 1]) / 2
    split(key, field, SUBSEP)
    printf "%-40s %-18s %-16s %g\n", field[1], field[2], field[3], median
  }
}' "$work/figures"
