#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks that
# the arkiv and the manual page in it work.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}" dpkg-dev file man-db
cmake --preset release -DARKIV_BUILD_TESTS=OFF -DARKIV_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --target arkiv
rm -rf build/package
(cd build/release && cpack -G DEB -B ../package >/dev/null)
deb=$(ls build/package/arkiv_*.deb)
echo "== built $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,/Description:/p'
root=build/package/root
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/arkiv" filemap examples/demo.hf
"$root/usr/bin/arkiv" >/dev/null  # the usage text, exit 0
MANWIDTH=80 man -l "$root/usr/share/man/man1/arkiv.1" | grep -q "arkiv - list, extract"
echo "== the package's arkiv and manual page work"
