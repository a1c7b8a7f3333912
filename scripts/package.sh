#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (any error or warning
# fails), unpacks it into a scratch root and checks that the arkiv, the
# manual page and the bash completion in it work; then the same for the
# Windows zip, whose arkiv.exe runs under wine (skipped with a line saying so
# when the cross compiler and wine are missing and cannot be installed, never
# in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}" "${arkiv_package_packages[@]}"
# A build tree of its own: switching the tests off in build/release would
# stay in its cache and leave the next test run without tests.
cmake --preset release -B build/package-release -DARKIV_BUILD_TESTS=OFF -DARKIV_BUILD_BENCH=OFF \
  >/dev/null
cmake --build build/package-release
rm -rf build/package
(cd build/package-release && cpack -G DEB -B ../package >/dev/null)
deb=$(ls build/package/arkiv_*.deb)
echo "== built $deb"
dpkg-deb --field "$deb" Package Version Maintainer Description
# mountArchive needs fusermount3 to undo its mounts.
dpkg-deb --field "$deb" Depends | grep -qE '(^|, )fuse3(,|$| )' ||
  { echo "$deb does not depend on fuse3" >&2; exit 1; }
# lintian says that it runs as root, which CI does; that line is no finding.
status=0
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
printf '%s\n' "$findings" | grep -v '^running with root privileges is not recommended!$' || true
if [ "$status" -ne 0 ]; then
  echo "lintian finds errors or warnings in $deb" >&2
  exit 1
fi
echo "== lintian: no errors or warnings"
root=build/package/root
dpkg-deb -x "$deb" "$root"
version=$(sed -n 's/^project(arkiv VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ "$("$root/usr/bin/arkiv" --version)" = "arkiv $version" ]
"$root/usr/bin/arkiv" filemap examples/demo.hf
"$root/usr/bin/arkiv" >/dev/null  # the usage text, exit 0
MANWIDTH=80 man -l "$root/usr/share/man/man1/arkiv.1.gz" | grep -qE "arkiv +- +list, +extract"
MANWIDTH=80 man -l "$root/usr/share/man/man1/arkiv.1.gz" | grep -q "^arkiv $version "
# The completion offers the commands and the IDs of a map.
replies=$(PATH="$root/usr/bin:$PATH" bash -c '
  source "$1"
  COMP_WORDS=(arkiv extractFile examples/demo.hf examples/demo.pf 4); COMP_CWORD=4
  _arkiv; echo "${COMPREPLY[*]}"' - "$root/usr/share/bash-completion/completions/arkiv")
[ "$replies" = "42" ] || { echo "the completion offers \"$replies\" for ID 4..." >&2; exit 1; }
echo "== the package's arkiv, manual page and completion work"

# The Windows zip: arkiv.exe, the README, the licence and the example
# archives, nothing else; a program that needs no DLL beside it and carries
# the version.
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
expected="./LICENSE ./README.md ./arkiv.exe ./examples/demo-new.hf ./examples/demo-new.pf \
./examples/demo.hf ./examples/demo.pf "
if [ "$contents" != "$expected" ]; then
  echo "the zip should hold $expected, not: $contents" >&2
  exit 1
fi
# The version resource: its texts are UTF-16, which `strings -el` finds.
resource=$(strings -el "$unpacked/arkiv.exe")
if ! grep -qx ProductVersion <<<"$resource" || ! grep -qxF "$version" <<<"$resource"; then
  echo "arkiv.exe carries no version resource for $version" >&2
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
actual=$(cd "$unpacked" && "$arkiv_wine" arkiv.exe filemap examples/demo.hf)
actualVersion=$("$arkiv_wine" "$unpacked/arkiv.exe" --version)
"$arkiv_wineserver" -w
if [ "$actualVersion" != "arkiv $version"$'\r' ]; then
  echo "the zip's arkiv.exe --version prints: $actualVersion" >&2
  exit 1
fi
if [ "$actual" != "$expected" ]; then
  echo "the zip's arkiv.exe lists examples/demo.hf as:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "== the zip's arkiv.exe works"
