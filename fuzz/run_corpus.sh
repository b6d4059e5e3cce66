#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus for a bounded time.
# Usage: run_corpus.sh <target> <seed-folder> <seconds> [extra libFuzzer flags...]
# New inputs go to a temporary folder, never into the repository's seeds.
set -euo pipefail
target="$1" seeds="$2" seconds="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" "$work" "$seeds"
