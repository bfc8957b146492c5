#!/usr/bin/env bash
# Imports synthetic AusMARC authority files of 10,000, 50,000 and 100,000 headings into a
# subject list and prints the time of each step, to show that the import grows about linearly,
# and the peak memory (maximum resident set) of a process that only imports and holds the list.
# Usage: bench/subject_import.sh [build folder] [heading counts...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 50000 100000)

cmake --build "$build" --target subject_import_bench >/dev/null
bench="$build/bin/subject_import_bench"
[ -x "$bench" ] || bench="$(find "$build" -name subject_import_bench -type f -perm -u+x | head -n 1)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }
printf '%10s %10s %10s %10s %10s %10s %10s\n' headings file_MB import_s save_s load_s search_s peak_MB
for n in "${counts[@]}"; do
  file="$work/auth_$n.txt"
  "$bench" generate "$n" "$file"
  declare -A t=()
  while read -r name value; do t[$name]=$value; done < <(timeout 600 "$bench" import "$file")
  size=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1048576 }')
  peak_kib=$(timeout 600 /usr/bin/time -f '%M' "$bench" hold "$file" 2>&1 >/dev/null | tail -n 1)
  peak=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '%10s %10s %10s %10s %10s %10s %10s\n' "${t[headings]}" "$size" "${t[import]}" \
    "${t[save]}" "${t[load]}" "${t[search]}" "$peak"
  unset t
done
