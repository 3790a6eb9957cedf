#!/usr/bin/env bash
# Runs the fuzzer over the seeds, the committed corpus and the regression
# inputs, then fuzzes for a while. New inputs go to a scratch folder, so the
# committed corpus only changes by hand.
#   fuzz/run_fuzz.sh FUZZER MAKE_SEEDS [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=$1
make_seeds=$2
seconds=${3:-60}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/seeds" "$scratch/new"
"$make_seeds" "$here/../samples" "$here/../tests/fixtures" "$scratch/seeds"
# Every known input once, then fuzzing from all of them.
"$fuzzer" -runs=0 -timeout=10 "$scratch/seeds" "$here/corpus" "$here/regressions"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch/new" "$scratch/seeds" "$here/corpus" "$here/regressions"
