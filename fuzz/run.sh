#!/usr/bin/env bash
# Runs one fuzz target with the settings it needs, after
#   cmake --preset fuzz && cmake --build --preset fuzz
#
#   fuzz/run.sh <target> [seconds] [more libFuzzer flags]
#   fuzz/run.sh stored_rows 600
#
# Targets: json_reader, client_envelope, frame_readers, stored_rows, caves_ops, records. New inputs
# collect in fuzz/corpus-<target>/ (ignored by git); the seeds in
# fuzz/corpus/<target>/ and the kept findings in fuzz/regressions/<target>/
# are read first. The run works in fuzz/findings/<target>/: one worker process
# (-jobs=1) writes its log to fuzz-0.log there (the run's executions are its
# last "Done" line), and a finding to crash-<hash> (or timeout-, oom-); keep a
# finding under fuzz/regressions/<target>/ with its mend.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: fuzz/run.sh <target> [seconds] [flags]}
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))

# The largest input each target is given: large enough for size faults (the
# nesting limit, long lists counted before they are read, documents of
# thousands of cave records), small enough that one unit stays quick.
case "$target" in
  json_reader) dict=fuzz/json_reader.dict; max_len=65536 ;;
  client_envelope) dict=fuzz/client_envelope.dict; max_len=65536 ;;
  frame_readers) dict=fuzz/client_envelope.dict; max_len=65536 ;;
  stored_rows) dict=fuzz/json_reader.dict; max_len=262144 ;;
  caves_ops) dict=fuzz/caves.dict; max_len=262144 ;;
  records) dict=fuzz/json_reader.dict; max_len=65536 ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac

program=build/fuzz/fuzz/${target}_fuzz
[[ -x $program ]] || { echo "build the fuzz preset first: $program is missing" >&2; exit 2; }
mkdir -p "fuzz/corpus-$target" "fuzz/regressions/$target" "fuzz/findings/$target"

# A unit that runs 20 seconds is a finding: every target bounds the work of
# one input, so nothing lawful takes that long.
cd "fuzz/findings/$target"
exec "../../../$program" "../../corpus-$target" "../../corpus/$target" "../../regressions/$target" \
  -dict="../../../$dict" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
  -max_total_time="$seconds" -jobs=1 "$@"
