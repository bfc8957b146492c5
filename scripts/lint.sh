#!/usr/bin/env bash
# The tree's own rules that a compiler does not check: every C++ file as .clang-format lays
# it out (Debian's clang-format), no production function over 80 lines and no production
# unit over 500. Exits non-zero and names the files when one does not hold.
#
#   scripts/lint.sh            (check)
#   scripts/lint.sh --fix      (format every file in place, then check)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
fi
status=0
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  echo "lint: these files differ from .clang-format (scripts/lint.sh --fix formats them):" >&2
  grep -oE '^[^:]+:[0-9]+' "$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  status=1
fi
python3 scripts/long_functions.py || status=1
exit $status
