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
dpkg-deb --field "$deb" Package Version Maintainer Recommends Description
# mountArchive needs fusermount3 to undo its mounts.
dpkg-deb --field "$deb" Depends | grep -qE '(^|, )fuse3(,|$| )' ||
  { echo "$deb does not depend on fuse3" >&2; exit 1; }
[ "$(dpkg-deb --field "$deb" Recommends)" = bash-completion ] ||
  { echo "$deb should recommend bash-completion" >&2; exit 1; }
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
# Every command of the usage text is named in the package description.
commands=$("$root/usr/bin/arkiv" --help | sed -n 's/^arkiv\.exe \([a-zA-Z][a-zA-Z]*\).*/\1/p')
description=$(dpkg-deb --field "$deb" Description | tr '\n' ' ')
for command in $commands; do
  grep -qE "[ ,]$command[,.]" <<<"$description" ||
    { echo "the package description does not name $command" >&2; exit 1; }
done
manual=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/arkiv.1.gz")
grep -qE "arkiv +- +list, +extract" <<<"$manual"
grep -q "^arkiv $version " <<<"$manual"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS EXAMPLES "REPORTING BUGS" \
  "SEE ALSO"; do
  grep -qx "$section" <<<"$manual" || { echo "the manual page has no $section" >&2; exit 1; }
done
# Every line of the manual page fits 80 columns, except output lines of the
# examples that the tool prints longer.
wide=$(grep -v "^       [^$]" <<<"$manual" | awk 'length > 80' || true)
[ -z "$wide" ] || { echo "manual page lines wider than 80 columns:" >&2; echo "$wide" >&2; exit 1; }
# Every installed path that the manual page names (the README, the example
# archives) is in the package; the README is the one of the source tree.
paths=$(sed 's/\\f[BIRP]//g; s/\\-/-/g' man/arkiv.1 | grep -o '/usr/[^ ),"]*' |
  sed 's/[.:]$//' | sort -u)
grep -qx /usr/share/doc/arkiv/README.md.gz <<<"$paths" ||
  { echo "the manual page does not name the installed README" >&2; exit 1; }
while IFS= read -r path; do
  # A pattern (examples/demo*) names whatever it matches.
  compgen -G "$root$path" >/dev/null ||
    { echo "the manual page names $path, which the package lacks" >&2; exit 1; }
done <<<"$paths"
cmp README.md <(gzip -dc "$root/usr/share/doc/arkiv/README.md.gz")
# The example archives that the manual page's examples copy, installed
# unchanged, and those examples run from there.
for file in demo.hf demo.pf demo-new.hf demo-new.pf; do
  cmp "examples/$file" "$root/usr/share/doc/arkiv/examples/$file"
done
scratch=$(mktemp -d)
(cd "$scratch" && cp "$OLDPWD/$root"/usr/share/doc/arkiv/examples/demo* . &&
  "$OLDPWD/$root/usr/bin/arkiv" diffFileMap demo.hf demo-new.hf) >"$scratch.out"
rm -rf "$scratch"
[ "$(cat "$scratch.out")" = $'ChangeType,ID\nRemoved,1\nChanged,7\nAdded,2000' ] ||
  { echo "the installed examples give:" >&2; cat "$scratch.out" >&2; exit 1; }
rm -f "$scratch.out"
# The completion offers the commands and the IDs of a map.
replies=$(PATH="$root/usr/bin:$PATH" bash -c '
  source "$1"
  COMP_WORDS=(arkiv extractFile examples/demo.hf examples/demo.pf 4); COMP_CWORD=4
  _arkiv; echo "${COMPREPLY[*]}"' - "$root/usr/share/bash-completion/completions/arkiv")
[ "$replies" = "42" ] || { echo "the completion offers \"$replies\" for ID 4..." >&2; exit 1; }
echo "== the package's arkiv, manual page and completion work"

# The Windows zip: one folder that holds arkiv.exe, the READMEs, the
# licence and the example archives, nothing else; a program that needs no
# DLL beside it and carries the version and the commands.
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
folder=arkiv-$version-windows-x86_64
contents=$(cd "$unpacked" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
expected="./$folder/LICENSE.txt ./$folder/README-windows.txt ./$folder/README.md \
./$folder/arkiv.exe ./$folder/examples/demo-new.hf ./$folder/examples/demo-new.pf \
./$folder/examples/demo.hf ./$folder/examples/demo.pf "
if [ "$contents" != "$expected" ]; then
  echo "the zip should hold $expected, not: $contents" >&2
  exit 1
fi
unpacked=$unpacked/$folder
# The Windows README: Windows line ends, the Windows usage first.
readme=$unpacked/README-windows.txt
if ! grep -q $'\r$' "$readme" || grep -q $'[^\r]$' "$readme" ||
  ! grep -m1 -q 'arkiv.exe' <(sed -n '1,15p' "$readme"); then
  echo "README-windows.txt should start with the Windows usage, in Windows line ends" >&2
  exit 1
fi
# The version resource: its texts are UTF-16, which `strings -el` finds.
resource=$(strings -el "$unpacked/arkiv.exe")
if ! grep -qx ProductVersion <<<"$resource" || ! grep -qxF "$version" <<<"$resource"; then
  echo "arkiv.exe carries no version resource for $version" >&2
  exit 1
fi
comments=$(grep -A1 -x Comments <<<"$resource" | tail -1)
for command in $commands; do
  grep -qE "(: |, )$command(,|$)" <<<"$comments" ||
    { echo "the version resource of arkiv.exe does not name $command: $comments" >&2; exit 1; }
done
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
