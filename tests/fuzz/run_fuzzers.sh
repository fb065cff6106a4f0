#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, seeded from the shared test corpus
# and the regression inputs kept here; a crash stops with its input saved.
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
testdata="$here/../../../shared/testdata"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(project polygon numbers bmp ico gif jpeg wmf emf picture tiff png sidecar points)

seeds_of() {
  case $1 in
    project) echo "$here/../../examples" ;;
    polygon) echo "$here/../../examples" ;;
    numbers) echo "" ;;
    bmp) echo "$testdata/bmp/good $testdata/bmp/bad $testdata/bmp/questionable $testdata/bmp/generated $testdata/bmp/malformed" ;;
    ico) echo "$testdata/ico/generated $testdata/ico/pillow $testdata/ico/malformed" ;;
    gif) echo "$testdata/gif/giflib $testdata/gif/generated $testdata/gif/pillow $testdata/gif/malformed" ;;
    jpeg) echo "$testdata/jpeg/generated $testdata/jpeg/pillow $testdata/jpeg/libjpeg-turbo $testdata/jpeg/malformed" ;;
    wmf|emf) echo "$testdata/metafile/generated $testdata/metafile/pillow $testdata/metafile/libwmf $testdata/metafile/malformed" ;;
    tiff) echo "$testdata/tiff" ;;
    png) echo "$testdata/png" ;;
    sidecar|points) echo "$here/control-seeds" ;;
    picture) echo "$testdata/bmp/generated $testdata/bmp/malformed $testdata/bmp/bad $testdata/gif/malformed $testdata/jpeg/malformed $testdata/ico/malformed $testdata/metafile/malformed $here/regressions/bmp $here/regressions/jpeg" ;;
  esac
  # Small files that ask for large pictures seed every picture reader.
  case $1 in bmp|ico|gif|jpeg|wmf|emf|picture|tiff|png) echo "$testdata/bombs" ;; esac
}

export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/crashes/$target"
  seeds=()
  for folder in $(seeds_of "$target") "$here/regressions/$target"; do
    [ -d "$folder" ] && seeds+=("$folder")
  done
  echo "== fuzz-$target for ${seconds}s"
  # What a small hostile file must not get past: 64 KiB of input may not take
  # a gigabyte of memory nor five seconds (a user's goal is 0.5 s and 300 MB;
  # the fuzzer's instrumentation and its own corpus cost the rest).
  "$build/bin/fuzz-$target" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=1024 \
    -timeout=5 -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/crashes/$target/" \
    "$corpus" "${seeds[@]}" 2>&1 | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written|Done [0-9]+ runs)|cov:' | tail -n 6
  test "${PIPESTATUS[0]}" -eq 0
done
