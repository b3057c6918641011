#!/usr/bin/env bash
# scripts/demo against the binaries of this build, in a folder of its own, with a password of
# the caller's in the environment: the demo syncs and lists its files with its own demo pair,
# and the caller's password appears nowhere in what it prints or leaves behind.
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"

work=$(mktemp -d)
cleanup() {
  if [ -f "$work/demo/server.pid" ]; then
    kill "$(cat "$work/demo/server.pid")" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

secret="caller's-own-secret-$$"
if ! VANDU_EMAIL="someone@example.com" VANDU_PASSWORD="$secret" VANDU_DEMO_SKIP_BUILD=1 \
  VANDU_BUILD_DIR="$build_dir" VANDU_DEMO_DIR="$work/demo" \
  "$source_dir/scripts/demo" >"$work/out.txt" 2>&1; then
  echo "the demo failed:" >&2
  cat "$work/out.txt" >&2
  exit 1
fi
fail=0
if grep -rqaF "$secret" "$work/out.txt" "$work/demo"; then
  echo "the caller's password was shown or kept" >&2
  fail=1
fi
for expected in "demo account: demo@vandu.test / demo-password" \
  "Logged in as demo@vandu.test. Running one sync pass..." "3 item(s) in My files:"; do
  if ! grep -qF "$expected" "$work/out.txt"; then
    echo "missing from the demo's output: $expected" >&2
    fail=1
  fi
done
if [ "$fail" -ne 0 ]; then
  cat "$work/out.txt" >&2
fi
exit "$fail"
