#!/bin/sh
# Runs the Secret Service tests of a test binary inside a session bus of their own, with a
# gnome-keyring whose fresh login keyring is made and unlocked for the run. HOME and the XDG
# folders point into a temporary folder, so that the user's own keyring is never touched; the
# keyring's password is a throwaway one (with an empty password gnome-keyring makes no login
# keyring, only its in-memory session collection, and no default collection).
# Exits 77 (skipped) when dbus-run-session or gnome-keyring-daemon is missing, or when the
# keyring does not answer.
#   keyring_session.sh TEST_BINARY
set -eu
binary="$1"
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

status=0
dbus-run-session -- sh -c '
  printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 77
  VANDU_TEST_KEYRING=1 "$1" --gtest_filter="SecretServiceKeyringTest.*"
  status=$?
  # The keyring daemon this session started is ended by its process id, and waited for, so
  # that it is gone before its folder is removed.
  pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
    sed -n "s/.*uint32 \\([0-9]*\\).*/\\1/p")
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  exit $status
' sh "$binary" >"$home/output" 2>&1 || status=$?
cat "$home/output"
if [ "$status" -eq 0 ] && grep -q '\[  SKIPPED \]' "$home/output"; then
  exit 77
fi
exit "$status"
