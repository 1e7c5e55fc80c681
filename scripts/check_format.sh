#!/usr/bin/env bash
# Checks that every C++ source and header of the tree is laid out as
# .clang-format says, so that `git clang-format` on a change touches only the
# change. Prints the files that stray and exits 1 if there are any.
# Usage: scripts/check_format.sh [clang-format binary]
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format}
# The tracked files; a tree without git (an unpacked archive) is searched,
# leaving out the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h'
else
  find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 -n 40 -P "$(nproc)" "$format" --style=file --dry-run -Werror
