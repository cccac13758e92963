#!/usr/bin/env bash
# scripts/apt-mirror over sample apt source folders: the archive a fresh
# Debian root is made from is the one the host's apt uses, in apt's own
# reading order, whichever of the two source formats holds it.
#
#   setup_apt_mirror_test.sh SOURCE_DIR
set -uo pipefail
tool="${1:?source dir}/scripts/apt-mirror"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED (a URI, or "none") then file=content pairs under etc/apt/
case_() {
  local name="$1" expected="$2" root="$work/$1" got rc
  shift 2
  mkdir -p "$root/etc/apt/sources.list.d"
  while (($#)); do
    printf '%b' "${2}" >"$root/etc/apt/$1"
    shift 2
  done
  got="$("$tool" "$root" 2>/dev/null)"
  rc=$?
  if [ "$expected" = none ]; then
    if [ $rc -eq 0 ]; then echo "FAIL $name: expected no archive, got '$got'"; failures=$((failures + 1)); fi
  elif [ $rc -ne 0 ] || [ "$got" != "$expected" ]; then
    echo "FAIL $name: expected '$expected', got '$got' (exit $rc)"
    failures=$((failures + 1))
  fi
}

security='Types: deb\nURIs: http://security.example/debian-security\nSuites: bookworm-security\nComponents: main\n'
main822='Types: deb\nURIs: http://archive.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\n'

case_ deb822-security-listed-first http://archive.example/debian \
  sources.list.d/debian.sources "$security\n$main822"
case_ deb822-comments-and-case http://archive.example/debian \
  sources.list.d/debian.sources "# the host's archive\ntypes: deb deb-src\n# http://old.example/debian\nuris: http://archive.example/debian/\nsuites: bookworm\n"
case_ deb822-disabled-entry-skipped http://second.example/debian \
  sources.list.d/a.sources "Types: deb\nURIs: http://first.example/debian\nSuites: bookworm\nEnabled: no\n\nTypes: deb\nURIs: http://second.example/debian\nSuites: bookworm\n"
case_ deb822-source-only-entry-skipped http://archive.example/debian \
  sources.list.d/a.sources "Types: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n\n$main822"
case_ deb822-several-uris-and-folded-lines https://one.example/debian \
  sources.list.d/a.sources "Types: deb\nURIs:\n https://one.example/debian\n https://two.example/debian\nSuites:\n bookworm\nComponents: main\n"
case_ one-line-with-options-and-comments http://archive.example/debian \
  sources.list "# deb http://commented.example/debian bookworm main\ndeb-src http://src.example/debian bookworm main\ndeb http://security.example/debian-security bookworm-security main\ndeb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://archive.example/debian bookworm main # main archive\n"
case_ sources-list-before-the-folder http://list.example/debian \
  sources.list "deb http://list.example/debian bookworm main\n" \
  sources.list.d/a.sources "$main822"
case_ folder-in-name-order http://archive.example/debian \
  sources.list.d/b.list "deb http://b.example/debian bookworm main\n" \
  sources.list.d/a.sources "$main822"
case_ other-extensions-ignored http://archive.example/debian \
  sources.list.d/a.list.disabled "deb http://disabled.example/debian bookworm main\n" \
  sources.list.d/a.list.save "deb http://saved.example/debian bookworm main\n" \
  sources.list.d/debian.sources "$main822"
case_ unusable-schemes-skipped http://archive.example/debian \
  sources.list "deb cdrom:[Debian GNU/Linux 12]/ bookworm main\ndeb mirror+file:///etc/apt/mirrors.txt bookworm main\ndeb http://archive.example/debian bookworm main\n"
case_ only-security-and-updates none \
  sources.list "deb http://security.example/debian-security bookworm-security main\ndeb http://archive.example/debian bookworm-updates main\n"
case_ nothing-at-all none

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
