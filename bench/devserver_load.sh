#!/usr/bin/env bash
# Load run of the devserver inside the local stack: bench/devserver_load
# (200 chat streams, 1,000 account calls alternating two users, every fourth
# a visit to the payment page over TLS, while 8 slow TLS callers and a sender
# of many-member token requests run) while the
# devserver's resident memory is sampled before, during and after. Never part
# of ./dev test; figures go to bench/README.md.
#
#   bench/devserver_load.sh [--build-dir DIR] [devserver_load args...]
#
# Uses the stack's ports (VESK_STACK_AUTH_PORT, VESK_STACK_HTTP_PORT,
# VESK_STACK_TLS_PORT); DIR defaults to build/release and must hold
# bin/vesk-devserver and bin/devserver_load.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/release"
if [ "${1:-}" = --build-dir ]; then
  build_dir="$2"
  shift 2
fi
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
load="$build_dir/bin/devserver_load"
[ -x "$load" ] || { echo "no $load; build it: cmake --build ${build_dir#"$root/"} --target devserver_load vesk-devserver" >&2; exit 1; }

# The hooks are not needed; the run sees the devserver as a client would.
eval "$(VESK_STACK_TEST_HOOKS=0 "$root/scripts/stack" start --build-dir "$build_dir")"
trap '"$root/scripts/stack" stop' EXIT
pid="$(cat "${VESK_STACK_STATE:-$root/.local/stack}/devserver.pid")"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$pid/status"; }

# A few calls first, so the baseline holds the code and caches that any
# serving needs.
"$load" --streams 2 --calls 20 --callers 2 --slow-tls 0 --many-members 0 >/dev/null
sleep 1
before=$(rss_kib)
peak=$before
peak_threads=$(threads)
samples="$(mktemp)"
(
  while kill -0 "$pid" 2>/dev/null; do
    printf '%s %s\n' "$(rss_kib)" "$(threads)"
    sleep 0.2
  done
) >"$samples" 2>/dev/null &
sampler=$!

rc=0
"$load" "$@" || rc=$?

kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
while read -r rss count; do
  [ "${rss:-0}" -gt "$peak" ] && peak=$rss
  [ "${count:-0}" -gt "$peak_threads" ] && peak_threads=$count
done <"$samples"
rm -f "$samples"
sleep 6 # the idle time of kept-alive connections and the account cache
after=$(rss_kib)
printf 'devserver memory (RSS): before %d MiB, peak %d MiB, 6 s after %d MiB; threads: peak %d, after %d\n' \
  $((before / 1024)) $((peak / 1024)) $((after / 1024)) "$peak_threads" "$(threads)"
exit $rc
