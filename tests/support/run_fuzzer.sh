#!/bin/sh
# Replays a fuzz target's corpus (replay) or fuzzes for TAVI_FUZZ_SECONDS seconds on a scratch copy
# of the corpus (run); any crash, leak or sanitizer report fails the test.
set -u
mode=$1 target=$2 corpus=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-fuzz.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
if [ "$mode" = replay ]; then
  "$target" -runs=0 "$corpus"
else
  mkdir corpus && cp -r "$corpus"/. corpus/
  "$target" -max_total_time="${TAVI_FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 corpus
fi
