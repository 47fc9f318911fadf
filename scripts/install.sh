#!/usr/bin/env bash
# Installs what this machine is missing (Debian 12; the Debian packages through sudo unless run as root) and the
# page's npm packages. Quiet and quick when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-webengine-dev-tools libqt6webenginecore6-bin
  nlohmann-json3-dev libbrotli-dev brotli libgtest-dev googletest libbenchmark-dev
  libxcb1-dev libxcb-keysyms1-dev libgl-dev libx11-dev clang
  xvfb xauth xdotool xclip x11-utils imagemagick dbus dbus-x11
  chromium ffmpeg speech-dispatcher espeak-ng pulseaudio util-linux e2fsprogs
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.zentu-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
node scripts/copy-wasm.mjs

# The newer software rasteriser, for machines without hardware GL: the system's crashed the host in long runs
# (bench/README.md, "Soak"). The host uses it only where the system's renderer is software; without it (no
# network, another architecture) the system's GL is used, so a failed fetch does not stop the install.
bash scripts/software-gl.sh build/software-gl || echo "software-gl: not fetched; the host uses the system's GL" >&2
