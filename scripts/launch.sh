#!/usr/bin/env bash
# Starts the built host on the user's display (the last step of scripts/run.sh); the executable is
# build/zentu unless one is given.
#   - A normal user: the host runs as that user, with the web engine's sandbox.
#   - Root under sudo (SUDO_USER names a normal user): the host runs as that user, in their home and with the
#     sandbox, so the app's data lands in their home and the page never runs as root.
#   - Root otherwise: the engine refuses to start as root with its sandbox, so the sandbox is switched off,
#     and one line on standard error says so.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/zentu}")

[ "$(id -u)" -eq 0 ] || exec "$exe"
PATH=$PATH:/usr/sbin:/sbin

user=${SUDO_USER:-}
if [ -n "$user" ] && [ "$user" != root ] && entry=$(getent passwd "$user"); then
  uid=$(cut -d: -f3 <<<"$entry")
  home=$(cut -d: -f6 <<<"$entry")
  if [ "$uid" -ne 0 ] && runuser -u "$user" -- test -x "$exe"; then
    # Root's own folders and switches stay behind; the user's session folder is theirs when it exists.
    vars=(-u QTWEBENGINE_DISABLE_SANDBOX -u XDG_RUNTIME_DIR -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME)
    runtime=()
    [ "$(stat -c %u "/run/user/$uid" 2>/dev/null)" = "$uid" ] && runtime=(XDG_RUNTIME_DIR="/run/user/$uid")
    exec runuser -u "$user" -- env "${vars[@]}" HOME="$home" USER="$user" LOGNAME="$user" "${runtime[@]}" "$exe"
  fi
  echo "zentu: $user cannot run $exe; starting it as root instead" >&2
fi
echo "zentu: running as root, so the web engine's sandbox is off (run scripts/run.sh as a normal user to keep it)" >&2
export QTWEBENGINE_DISABLE_SANDBOX=1
exec "$exe"
