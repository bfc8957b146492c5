#!/usr/bin/env bash
# Runs every fuzz harness (or those named) for SECONDS each, one after the other, starting
# from the seeds and kept findings of tests/fuzz/corpus/NAME, and prints one line per harness:
# executions per second, coverage (cov: edges, ft: features) and the corpus size.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS [NAME...]
#
# New inputs go to a scratch folder, never into the tree. A failing property or a crash
# stops that harness; its input is left as OUT/crash-* (OUT: $OV8_FUZZ_OUT, default a
# temporary folder) and the script ends with status 1 after the others have run. Add such an
# input to tests/fuzz/corpus/NAME once it is fixed, so that it runs every time.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build folder (build-fuzz)}"
seconds="${2:?seconds per harness}"
shift 2
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  names=(search_request http weblinks_answer weblinks_json xml_utils ini cmdline ausmarc subject_file
         server_replies folder_update)
fi
out="${OV8_FUZZ_OUT:-$(mktemp -d)}"
mkdir -p "$out"
# Everything a harness opens is on loopback.
export OV8_LOCAL_IPV4=127.0.0.1

dict_of() {
  case "$1" in
    search_request) echo search ;;
    weblinks_answer | weblinks_json) echo json ;;
    ini | cmdline | ausmarc | http) echo "$1" ;;
    *) echo xml ;;
  esac
}

status=0
printf '%-16s %9s %7s %7s %7s %s\n' harness exec/s cov ft corpus result
for name in "${names[@]}"; do
  program="$build/bin/fuzz_$name"
  if [ ! -x "$program" ]; then
    echo "$name: $program is missing (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    status=1
    continue
  fi
  work="$out/$name"
  mkdir -p "$work"
  log="$out/$name.log"
  "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -dict="$here/dict/$(dict_of "$name").dict" \
    -artifact_prefix="$out/$name-" "$work" "$here/corpus/$name" >"$log" 2>&1
  rc=$?
  # The last status line carries the totals: "#N DONE cov: C ft: F corp: K/.. exec/s: E".
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$last")
  execs=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log")
  result=ok
  if [ $rc -ne 0 ]; then
    result="FAILED (see $log)"
    status=1
    grep -E 'property failed|ERROR: AddressSanitizer|runtime error|ERROR: libFuzzer' "$log" | head -3 >&2
  fi
  printf '%-16s %9s %7s %7s %7s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done
exit $status
