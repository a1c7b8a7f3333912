#!/usr/bin/env bash
# Builds arkiv and runs it on the bundled example archive.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
arkiv_install_packages "${arkiv_build_packages[@]}"
# A build tree of its own: the test suite's release tree keeps its tests.
cmake --preset release -B build/example -DARKIV_BUILD_TESTS=OFF -DARKIV_BUILD_BENCH=OFF >/dev/null
cmake --build build/example --target arkiv
arkiv=build/example/src/arkiv
set -x
"$arkiv" filemap examples/demo.hf
"$arkiv" extractFile examples/demo.hf examples/demo.pf 42 build/entry_42.txt
cat build/entry_42.txt
