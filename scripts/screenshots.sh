#!/usr/bin/env bash
# Renews the pictures in docs/ from the real host window (see scripts/screenshots.mjs).
# Uses the X display in DISPLAY when one answers there, else starts Xvfb on its own display.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/zentu ] || bash scripts/build.sh
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  export DISPLAY="${ZENTU_SHOTS_DISPLAY:-:93}"
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
fi
node scripts/screenshots.mjs "$@"
