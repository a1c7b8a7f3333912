#!/usr/bin/env bash
# The Windows leg of the test suite: cross-builds arkiv.exe with mingw-w64
# and runs the command-line suites of the native test binary against it under
# wine. Installs the cross compiler and wine when they are missing and this
# runs as root. Otherwise the leg is skipped with a line saying so, except in
# CI (CI=true), which never skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

mapfile -t missing < <(arkiv_missing_packages "${arkiv_windows_packages[@]}")
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ] && [ "${CI:-}" != true ]; then
  echo "== Windows leg skipped: ${missing[*]} not installed (install them, or run as root, to test arkiv.exe under wine)"
  exit 0
fi
arkiv_install_packages "${arkiv_windows_packages[@]}"

started=$SECONDS
echo "== windows build, and the command-line tests under wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
# The cases run from the native test binary of the optimised build.
cmake --preset release >/dev/null
cmake --build --preset release --target arkiv_tests

# Debian's wine64 package keeps its programs out of the PATH.
launcher=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
# A wine of our own, inside the build tree, quiet and without the installers
# a fresh prefix would offer.
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns Linux file names into Unicode by the locale's character set,
# which must therefore be UTF-8 (as the names the tests create are).
export LC_ALL=C.UTF-8

exe="$PWD/build/windows/src/arkiv.exe"
# The first start sets the prefix up, which takes a few seconds.
"$launcher" "$exe" >/dev/null
ARKIV_TARGET=windows ARKIV_BINARY="$exe" ARKIV_LAUNCHER="$launcher" \
  ctest --preset release --tests-regex '/CliTest\.|^Cli'
# Leave no wine server behind.
"$server" -w
echo "== Windows leg took $((SECONDS - started)) s"
