#!/bin/sh
# Builds the tightening tool (a data tool, not part of the package), next to this script or
# into the file named by the first argument.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/tighten"}
${CXX:-g++} -std=c++17 -O3 -march=native -Wall -Wextra -Wpedantic -Wshadow \
    -o "$out" "$here/tighten.cpp"
echo "built $out"
