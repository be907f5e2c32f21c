#!/usr/bin/env bash
# The set-up refuses a Node.js older than the page's tools need, in one line that says what is
# needed and where to get it. Runs a copy of scripts/setup with a stand-in `node` on PATH, so
# nothing of the checkout or the machine is touched.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/scripts" "$scratch/bin"
cp "$source_dir/scripts/setup" "$scratch/tree/scripts/setup"
# The set-up's check needs only these; the machine's own node stays out of reach.
for tool in bash dirname; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done
fail() { echo "setup_node_test: $*" >&2; exit 1; }

# node's answer to --version (empty: no node at all), and whether the check passes.
cases=(
  "v18.19.0 refused"
  "v20.18.3 refused"
  "v20.19.0 accepted"
  "v20.20.2 accepted"
  "v22.1.0 accepted"
  "v9.99.0 refused"
  "garbage refused"
  " refused"
)
for case in "${cases[@]}"; do
  version=${case% *}
  expected=${case##* }
  rm -f "$scratch/bin/node"
  if [ -n "$version" ]; then
    printf '#!/bin/sh\necho %s\n' "$version" >"$scratch/bin/node"
    chmod +x "$scratch/bin/node"
  fi
  status=0
  PATH="$scratch/bin" "$scratch/tree/scripts/setup" --check-node >"$scratch/out" 2>"$scratch/err" ||
    status=$?
  if [ "$expected" = accepted ]; then
    [ "$status" -eq 0 ] || fail "node $version refused: $(cat "$scratch/err")"
    [ ! -s "$scratch/err" ] || fail "node $version accepted with a message: $(cat "$scratch/err")"
  else
    [ "$status" -ne 0 ] || fail "node '$version' accepted"
    [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "node '$version': not one line: $(cat "$scratch/err")"
    grep -q 'Node.js 20.19 or newer' "$scratch/err" || fail "node '$version': the line names no requirement"
    grep -q 'https://' "$scratch/err" || fail "node '$version': the line says not where to get it"
  fi
done
