#!/bin/sh
# Builds the tightening tool next to this script (a data tool, not part of the package).
set -e
here=$(cd "$(dirname "$0")" && pwd)
${CXX:-g++} -std=c++17 -O3 -march=native -Wall -Wextra -Wpedantic -Wshadow \
    -o "$here/tighten" "$here/tighten.cpp"
echo "built $here/tighten"
