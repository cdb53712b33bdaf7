#!/usr/bin/env bash
# A fuzz campaign over every fuzz target (not part of the test run): each target runs in
# turn, at low priority, for a time or a number of executions, on its corpus in
# out/fuzz-corpus/<target> (which grows), and leaves what it finds in
# out/fuzz-findings/<target>/. Prints one line per target: executions, corpus size and
# findings (files written by this run: crash-, leak-, timeout-, oom-).
#
#   scripts/fuzz-campaign.sh [--seconds S] [--runs N] [--jobs J] [--only REGEX]
#     --seconds S   time per target (default 600)
#     --runs N      executions per target instead (whichever ends first when both)
#     --jobs J      worker processes per target (default 1; one per core that is free)
#     --only REGEX  only the targets whose names match
#
# Build first (scripts/build.sh builds the targets when clang is there). The exit code is
# 1 when any target found something, 0 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${MELVOX_OUT:-$root/out}
seconds=""
runs=""
only="."
jobs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "fuzz-campaign: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -z "$seconds" ] && [ -z "$runs" ] && seconds=600
bin="$out/test-bin"
targets=$(ls "$bin" 2>/dev/null | grep '_fuzz$' | grep -E "$only" || true)
if [ -z "$targets" ]; then
  echo "fuzz-campaign: no fuzz targets in $bin (build with scripts/build.sh; clang is needed)" >&2
  exit 2
fi
limits=()
[ -n "$runs" ] && limits+=("-runs=$runs")
[ -n "$seconds" ] && limits+=("-max_total_time=$seconds")
found_any=0
printf '%-24s %14s %8s %8s %9s\n' target executions seconds corpus findings
for t in $targets; do
  corpus="$out/fuzz-corpus/$t"
  findings="$out/fuzz-findings/$t"
  mkdir -p "$corpus" "$findings"
  log="$findings/last-run.log"
  before=$(ls "$findings" | grep -cE '^(crash|leak|timeout|oom)-' || true)
  t0=$(date +%s)
  common=(-rss_limit_mb=2048 -timeout=25 -print_final_stats=1 -artifact_prefix="$findings/")
  if [ "$jobs" -le 1 ]; then
    # Fork mode keeps one worker going past a finding.
    nice -n 19 "$bin/$t" "${limits[@]}" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      "${common[@]}" "$corpus" >"$log" 2>&1 || true
    # The parent reports the executions of all its jobs on its progress lines.
    execs=$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#')
  else
    # Workers side by side on the one corpus, each with its share of the runs (a worker
    # that finds something stops there); each prints its total.
    rm -f "$findings"/fuzz-*.log
    share=()
    [ -n "$runs" ] && share+=("-runs=$(( (runs + jobs - 1) / jobs ))")
    [ -n "$seconds" ] && share+=("-max_total_time=$seconds")
    (cd "$findings" && nice -n 19 "$bin/$t" "${share[@]}" -jobs="$jobs" -workers="$jobs" \
      "${common[@]}" "$corpus" >"$log" 2>&1) || true
    execs=$(cat "$findings"/fuzz-*.log 2>/dev/null | grep -oE 'number_of_executed_units: [0-9]+' |
      awk '{n += $2} END {print n + 0}')
  fi
  after=$(ls "$findings" | grep -cE '^(crash|leak|timeout|oom)-' || true)
  took=$(( $(date +%s) - t0 ))
  size=$(ls "$corpus" | wc -l)
  new=$((after - before))
  [ "$new" -gt 0 ] && found_any=1
  printf '%-24s %14s %8s %8s %9s\n' "$t" "${execs:-?}" "$took" "$size" "$new"
done
exit $found_any
