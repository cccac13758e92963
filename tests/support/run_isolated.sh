#!/usr/bin/env bash
# Runs one test program with its own throw-away home and XDG folders, removed
# afterwards, so that no test reads or writes the developer's own settings,
# data or kept sign-in.
#   run_isolated.sh <program> [args...]
set -u
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vesk-test.XXXXXX")" || exit 2
trap 'rm -rf "$scratch"' EXIT
export VESK_TEST_SCRATCH="$scratch" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
  XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" \
  XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$@"
