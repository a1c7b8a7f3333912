#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks that
# the arkiv and the manual page in it work; then the same for the Windows zip,
# whose arkiv.exe runs under wine (skipped with a line saying so when the
# cross compiler and wine are missing and cannot be installed, never in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}" dpkg-dev file man-db
# A build tree of its own: switching the tests off in build/release would
# stay in its cache and leave the next test run without tests.
cmake --preset release -B build/package-release -DARKIV_BUILD_TESTS=OFF -DARKIV_BUILD_BENCH=OFF \
  >/dev/null
cmake --build build/package-release --target arkiv
rm -rf build/package
(cd build/package-release && cpack -G DEB -B ../package >/dev/null)
deb=$(ls build/package/arkiv_*.deb)
echo "== built $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,/Description:/p'
root=build/package/root
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/arkiv" filemap examples/demo.hf
"$root/usr/bin/arkiv" >/dev/null  # the usage text, exit 0
MANWIDTH=80 man -l "$root/usr/share/man/man1/arkiv.1" | grep -q "arkiv - list, extract"
echo "== the package's arkiv and manual page work"

# The Windows zip: arkiv.exe and the README, nothing else, and a program that
# needs no DLL beside it.
arkiv_windows_tools "Windows package" || exit 0
cmake --preset windows >/dev/null
cmake --build --preset windows --target arkiv
rm -f build/windows/arkiv-*.zip
(cd build/windows && cpack -G ZIP >/dev/null)
zip=$(ls "$PWD"/build/windows/arkiv-*-windows-x86_64.zip)
echo "== built $zip"
unpacked=build/package/windows
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
contents=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
if [ "$contents" != "./README.md ./arkiv.exe " ]; then
  echo "the zip should hold arkiv.exe and README.md only, not: $contents" >&2
  exit 1
fi
# Only the system's own DLLs may be imported: the C++ runtime is linked in.
imports=$(x86_64-w64-mingw32-objdump -p "$unpacked/arkiv.exe" | sed -n 's/^\s*DLL Name: //p')
if echo "$imports" | grep -qiv -E '^(kernel32|msvcrt|shell32|user32|advapi32|ws2_32|ntdll)\.dll$'; then
  echo "arkiv.exe needs DLLs that Windows does not have:" $imports >&2
  exit 1
fi
arkiv_wine_setup
# The native program's listing with Windows line ends.
expected=$("$root/usr/bin/arkiv" filemap examples/demo.hf | sed 's/$/\r/')
actual=$("$arkiv_wine" "$unpacked/arkiv.exe" filemap examples/demo.hf)
"$arkiv_wineserver" -w
if [ "$actual" != "$expected" ]; then
  echo "the zip's arkiv.exe lists examples/demo.hf as:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "== the zip's arkiv.exe works"
