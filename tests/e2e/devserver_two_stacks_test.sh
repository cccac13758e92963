#!/usr/bin/env bash
# Two local stacks side by side (their own state folders and ports), as when
# the tests run while a person's `./dev run` is up: each keeps its own
# accounts. Stopping one must export only its own accounts and leave the
# other's emulator able to export its own when it stops in turn.
#
#   devserver_two_stacks_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

root="${1:?source folder}"
build_dir="${2:?build folder}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-two-stacks.XXXXXX")"
failures=0

stack() {
  local name="$1"
  shift
  VESK_STACK_STATE="$work/$name" VESK_STACK_AUTH_PORT="${auth[$name]}" VESK_STACK_HTTP_PORT="${http[$name]}" \
    VESK_STACK_TLS_PORT="${tls[$name]}" "$root/scripts/stack" "$@"
}

cleanup() {
  for name in a b; do
    [ -d "$work/$name" ] && stack "$name" stop >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Six free loopback ports from a random start, none of them the stacks'
# usual ones.
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ports=()
candidate=$((20000 + RANDOM % 20000))
while [ "${#ports[@]}" -lt 6 ]; do
  candidate=$((candidate + 1))
  port_busy "$candidate" || ports+=("$candidate")
done
declare -A auth=([a]="${ports[0]}" [b]="${ports[1]}") http=([a]="${ports[2]}" [b]="${ports[3]}") \
  tls=([a]="${ports[4]}" [b]="${ports[5]}")

check() {
  if eval "$2"; then
    echo "ok: $1"
  else
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}

sign_up() {
  curl -fsS --max-time 10 -H 'Content-Type: application/json' \
    -d "{\"email\":\"$2\",\"password\":\"two-stacks-1\",\"returnSecureToken\":true}" \
    "http://127.0.0.1:${auth[$1]}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=fake-api-key" >/dev/null
}

signs_in() {
  curl -fsS --max-time 10 -H 'Content-Type: application/json' \
    -d "{\"email\":\"$2\",\"password\":\"two-stacks-1\",\"returnSecureToken\":true}" \
    "http://127.0.0.1:${auth[$1]}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=fake-api-key" \
    >/dev/null 2>&1
}

exported() { grep -qs "$2" "$work/$1/emulator-data/auth_export/accounts.json"; }

# The later start is the one a shared hub file would point at.
stack a start --build-dir "$build_dir" >/dev/null
stack b start --build-dir "$build_dir" >/dev/null
sign_up a anna@stack-a.test
sign_up b bob@stack-b.test

stack a stop >/dev/null
check "stopping a exports a's own account" 'exported a anna@stack-a.test'
check "stopping a exports none of b's accounts" '! exported a bob@stack-b.test'
check "b still holds its account while a is stopped" 'signs_in b bob@stack-b.test'

stack b stop >/dev/null
check "b, stopped after a, still exports its own account" 'exported b bob@stack-b.test'
check "b exports none of a's accounts" '! exported b anna@stack-a.test'

# And each comes back with its own accounts only.
stack a start --build-dir "$build_dir" >/dev/null
check "a starts again with its account" 'signs_in a anna@stack-a.test'
check "a starts again without b's account" '! signs_in a bob@stack-b.test'
stack a stop >/dev/null

if [ "$failures" -ne 0 ]; then
  echo "$failures of the side-by-side checks failed" >&2
  exit 1
fi
echo "two stacks side by side keep their own accounts"
