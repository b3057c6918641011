#!/usr/bin/env bash
# vandu-testserver as a program: the first line names the address, --account creates an
# account (kept as it is when the data folder holds it already), SIGTERM and SIGINT end it
# cleanly, a malformed command line exits with 2 and a data folder it cannot use with 1.
set -euo pipefail

bin=$1
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  cat "$dir/err" >&2 || true
  exit 1
}

# Starts the server in the background and sets `url` from its first line (waiting up to a minute,
# for a loaded machine).
start() {
  "$bin" --port 0 --data "$dir/data" "$@" >"$dir/out" 2>"$dir/err" &
  pid=$!
  for _ in $(seq 1 1200); do
    if [ -s "$dir/out" ]; then break; fi
    sleep 0.05
  done
  local first
  first=$(head -n 1 "$dir/out")
  [[ "$first" =~ ^listening\ on\ http://127\.0\.0\.1:[0-9]+$ ]] || fail "first line: '$first'"
  url=${first#listening on }
}

# Sends the signal and expects a clean exit.
stop_with() {
  kill "-$1" "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "exit status $rc after SIG$1"
}

start --account 'Cli@Example.com:pass:word'
params=$(curl -fsS "$url/api/v1/auth/params?email=cli%40example.com")
grep -q '"kdf":"argon2id-v1"' <<<"$params" || fail "params of the command-line account"
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$url/_test/accounts" \
  -d '{"email":"cli@example.com","password":"x","kdf":"argon2id-v1"}')
[ "$status" = 409 ] || fail "the command-line account should exist (got $status)"
stop_with TERM

# The same command line starts the server again on the data it kept: the account is the one
# made before (same salt), not made again.
start --account 'Cli@Example.com:pass:word'
[ "$(curl -fsS "$url/api/v1/auth/params?email=cli%40example.com")" = "$params" ] ||
  fail "the account kept across the restart"
stop_with TERM

start
stop_with INT

rc=0
"$bin" --port 0 >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "missing --data: exit status $rc"
rc=0
"$bin" --port 0 --data "$dir/data" --account no-colon >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "malformed --account: exit status $rc"
echo garbage >"$dir/data/state.journal"
rc=0
"$bin" --port 0 --data "$dir/data" >/dev/null 2>"$dir/err" || rc=$?
[ "$rc" -eq 1 ] || fail "damaged state: exit status $rc"
grep -q "is not a state journal of this server" "$dir/err" || fail "damaged state: the error"

echo "1 passed, 0 failed"
