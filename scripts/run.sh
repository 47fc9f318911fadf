#!/usr/bin/env bash
# Installs what is missing, builds, and starts Zentu on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh
exec bash scripts/launch.sh
