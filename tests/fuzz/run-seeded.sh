#!/usr/bin/env bash
# One fuzz target as a test: a fixed number of runs from the seed corpus in the source
# tree, with a fixed random seed, so that every test run tries the same inputs and a
# failure comes back on the next run. What the run finds new goes to a scratch folder
# removed afterwards; the seeds are never written to. Longer hunts on a growing corpus
# are scripts/fuzz-campaign.sh.
#
#   run-seeded.sh TARGET_BINARY SEED_FOLDER RUNS FINDINGS_FOLDER
set -euo pipefail
target=$1 seeds=$2 runs=$3 findings=$4
mkdir -p "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/melvox-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A new target without seeds yet starts from nothing (and its seeds belong in the tree).
[ -d "$seeds" ] || { echo "run-seeded: no seed corpus at $seeds" >&2; seeds=""; }
"$target" -seed=1 -runs="$runs" -rss_limit_mb=2048 -timeout=25 \
  -artifact_prefix="$findings/" "$scratch" ${seeds:+"$seeds"}
