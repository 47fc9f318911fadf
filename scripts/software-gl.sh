#!/usr/bin/env bash
# Fetches the newer software rasteriser (Debian's bookworm-backports packages of Mesa) into a folder of the
# build's own:  scripts/software-gl.sh [FOLDER]   (build/software-gl unless one is given)
# Apt is given only the backports suite, with lists and a cache of its own, and only downloads: nothing on the
# system is installed or replaced. Each package is unpacked with dpkg-deb into FOLDER/root. The host loads it
# only on a machine whose GL is software; see src/host/software_gl.cpp. Quiet when the folder is complete.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=$(realpath -m "${1:-build/software-gl}")
suite=bookworm-backports
packages=(libgl1-mesa-dri mesa-libgallium libglx-mesa0 libegl-mesa0 libgbm1 libdrm2 libdrm-common
  libdrm-amdgpu1 libdrm-intel1 libdrm-radeon1 libdrm-nouveau2)

# A folder is complete once its stamp names the packages it holds.
[ -f "$dest/packages" ] && [ -e "$dest/root/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" ] && exit 0
[ "$(dpkg --print-architecture)" = amd64 ] || { echo "software-gl: only amd64 is packaged here; the system's GL is used" >&2; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
cat >"$work/sources.list" <<EOF
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
EOF
apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "Debug::NoLocking=1" -o "APT::Get::List-Cleanup=0")
# The folders are private, so apt's download user (which cannot read them) is not needed.
[ "$(id -u)" -ne 0 ] || apt_private+=(-o "APT::Sandbox::User=root")
apt-get "${apt_private[@]}" update -qq
# Only the suite's own versions: the system's installed ones must not be taken for them.
names=()
for p in "${packages[@]}"; do
  v=$(apt-cache "${apt_private[@]}" show "$p/$suite" 2>/dev/null | sed -n 's/^Version: //p' | head -1)
  [ -n "$v" ] || { echo "software-gl: $p is not in $suite" >&2; exit 1; }
  names+=("$p=$v")
done
(cd "$work/debs" && apt-get "${apt_private[@]}" download -qq "${names[@]}")

rm -rf "$dest.new"
mkdir -p "$dest.new/root"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$dest.new/root"; done
printf '%s\n' "${names[@]}" >"$dest.new/packages"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "software-gl: $(sed -n 's/^libgl1-mesa-dri=//p' "$dest/packages") in $dest"
