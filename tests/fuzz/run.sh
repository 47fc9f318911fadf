#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ (clang, libFuzzer, ASan, UBSan) and runs each for a bounded time:
#   tests/fuzz/run.sh [seconds-per-target]     (default: $FUZZ_SECONDS, else 60)
# New inputs go to a scratch corpus under build-fuzz/ (the kept corpora under tests/fuzz/corpus/ are read
# only); a crash, hang, leak or sanitizer report leaves its input in build-fuzz/findings/<target>/ and makes
# the script exit non-zero. One line per target: executions and result.
# FUZZ_MERGE=1 afterwards folds what the runs found into the kept corpora (libFuzzer's -merge keeps only
# the inputs that add coverage); commit those you want to keep.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-60}}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${FUZZ_BUILD_JOBS:-2}"
targets=(fuzz_hex_color fuzz_embedded_lookup fuzz_asset_url fuzz_command_args)

cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Fuzz >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; echo "fuzz: configure failed"; exit 2; }
fi
if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log"
  echo "fuzz: build failed"
  exit 2
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
status=0
for t in "${targets[@]}"; do
  seeds="$here/corpus/$t"
  scratch="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$scratch" "$findings"
  dict=()
  [ -f "$here/$t.dict" ] && dict=(-dict="$here/$t.dict")
  log="$build/$t.log"
  "$build/$t" "$scratch" "$seeds" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [ $rc -eq 0 ]; then
    result="ok"
  else
    status=1
    artifact="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
    reason="$(grep -m1 -E 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz_[a-z_]+: ' "$log" | cut -c1-160)"
    result="FINDING (exit $rc): ${reason:-see $log}${artifact:+; input $artifact}"
  fi
  printf '%-22s %12s execs  %s\n' "$t" "${execs:-0}" "$result"
done
# The folders the file and media targets work in (made afresh by each target).
rm -rf /tmp/zentu-fuzz
if [ $status -eq 0 ] && [ "${FUZZ_MERGE:-0}" = 1 ]; then
  # The named seeds stay as they are; the found inputs (SHA-1 names) are merged anew, by edge coverage only.
  for t in "${targets[@]}"; do
    kept="$here/corpus/$t"
    merged="$build/merge/$t"
    found="$build/merge/$t.found"
    rm -rf "$merged" "$found" && mkdir -p "$merged" "$found"
    for f in "$kept"/*; do
      if [[ "$(basename "$f")" =~ ^[0-9a-f]{40}$ ]]; then cp "$f" "$found/"; else cp "$f" "$merged/"; fi
    done
    if "$build/$t" -merge=1 -use_counters=0 -max_len=4096 "$merged" "$found" "$build/corpus/$t" >"$build/$t.merge.log" 2>&1; then
      rm -rf "$kept" && cp -r "$merged" "$kept"
      echo "fuzz: $t corpus: $(ls "$kept" | wc -l) inputs"
    else
      echo "fuzz: merging the corpus of $t failed (see $build/$t.merge.log)"
      status=1
    fi
  done
fi
exit $status
