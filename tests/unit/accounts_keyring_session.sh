#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with a freshly unlocked GNOME
# keyring (the Secret Service), in a throw-away home, so tests of the kept
# sign-in use a real OS secret store without touching the person's own.
#   accounts_keyring_session.sh <program> [args...]
set -euo pipefail
if [ -z "${VESK_IN_KEYRING_SESSION:-}" ]; then
  export VESK_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The keyring's password only guards this throw-away keyring.
printf 'vesk-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
