#!/usr/bin/env bash
# Installs the build into a private prefix, moves the tree so nothing can point back at the build
# or the sources, then builds and runs the host program against it twice: with CMake's
# find_package and with pkg-config.
#   build_against_install.sh <build dir> <C++ compiler>
set -euo pipefail
build=$1 compiler=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/staged" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
mv "$work/staged" "$work/sdk"
sdk=$work/sdk
# The host sees the installed headers and nothing of our repository.
cp "$here/main.cpp" "$here/CMakeLists.txt" "$work/"
mkdir "$work/src" && mv "$work/main.cpp" "$work/CMakeLists.txt" "$work/src/"

echo "== find_package"
cmake -S "$work/src" -B "$work/cmake-build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$sdk" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/cmake-build/sdk_host"

echo "== pkg-config"
libdir=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$(dirname "$(find "$sdk" -name ZentoConferenceEngine.pc)") \
  pkg-config --variable=libdir ZentoConferenceEngine)
read -r -a flags < <(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs ZentoConferenceEngine)
"$compiler" -std=c++20 "$work/src/main.cpp" "${flags[@]}" -Wl,-rpath,"$libdir" -o "$work/pc_host"
"$work/pc_host"

echo "== Node packages"
for package in "$libdir"/node_modules/*/; do
  node -e 'const p = require(process.argv[1]); if (typeof p !== "object") process.exit(1)' "$package"
  echo "loaded $(basename "$package")"
done
