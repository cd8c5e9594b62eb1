#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a bounded
# time from its seed corpus, then prints one line of figures per target.
# Exits non-zero when any target found something.
#
#   TARN_FUZZ_SECONDS             total time, split over the targets (default 60)
#   TARN_FUZZ_SECONDS_PER_TARGET  time for each target instead
#   TARN_FUZZ_TARGETS             the targets to run (default: all)
#   TARN_FUZZ_CORPUS              folder that keeps the inputs found, one
#                                 subfolder per target (default: thrown away)
set -euo pipefail
cd "$(dirname "$0")/.."
all_targets=(fuzz_request fuzz_json fuzz_archive fuzz_release fuzz_release_signed fuzz_manifest)
read -r -a targets <<<"${TARN_FUZZ_TARGETS:-${all_targets[*]}}"
total_seconds=${TARN_FUZZ_SECONDS:-60}
per_target=${TARN_FUZZ_SECONDS_PER_TARGET:-$((total_seconds / ${#targets[@]}))}

# Longest input per target, from its options file (ClusterFuzzLite reads
# the same): room for every limit the code checks (a frame, the metadata's
# 16384 bytes) while an archive stays quick to unpack.
max_len() { sed -nE 's/^max_len *= *([0-9]+)$/\1/p' "fuzz/$1.options"; }

# libstdc++'s <expected> needs the C++20 concepts level that clang reports
# only from version 19 on; older clangs cannot build our code.
pick_clang() {
  for cxx in clang++-19 clang++-20 clang++; do
    command -v "$cxx" >/dev/null || continue
    level=$(echo __cpp_concepts | "$cxx" -std=c++2b -E -P -x c++ - 2>/dev/null | tr -dc '0-9')
    if [ "${level:-0}" -ge 202002 ]; then
      echo "$cxx"
      return
    fi
  done
  echo "fuzz: no clang with C++20 concepts (install clang-19 and libclang-rt-19-dev)" >&2
  exit 1
}
cxx=$(pick_clang)
cc=${cxx/clang++/clang}
symbolizer=$(dirname "$(readlink -f "$(command -v "$cxx")")")/llvm-symbolizer
if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer; fi

build=build/fuzz
# A cache made with another compiler cannot be switched in place.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "CMAKE_CXX_COMPILER:[A-Z]*=.*/$cxx\$\|CMAKE_CXX_COMPILER:[A-Z]*=$cxx\$" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake --preset fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j 2

# The harnesses unpack and write files for every input: on a memory file
# system when there is one, where fsync costs nothing.
scratch_parent=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_parent=/dev/shm; fi
work=$(mktemp -d "$scratch_parent/tarn-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

# One member of libFuzzer's status line, e.g. "cov" of "... cov: 812 ft: 2931 ...".
member() { sed -nE "s/.* $1: ([^ ]+).*/\\1/p" <<<"$2"; }

failed=0
summary=()
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  if [ -n "${TARN_FUZZ_CORPUS:-}" ]; then corpus="$TARN_FUZZ_CORPUS/$target"; fi
  mkdir -p "$corpus" "$work/tmp/$target"
  log="$work/$target.log"
  before=$(find "$artifacts" -name "$target-*" | wc -l)
  echo "fuzz: $target for ${per_target}s"
  options=()
  # fuzz_release_signed shares the release's words.
  dict="fuzz/${target%_signed}.dict"
  if [ -f "$dict" ]; then options+=(-dict="$dict"); fi
  status=0
  # New inputs go to $corpus; the committed seeds stay as they are.
  TMPDIR="$work/tmp/$target" "$build/fuzz/$target" "$corpus" "fuzz/corpus/$target" "${options[@]}" \
    -max_total_time="$per_target" -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 >"$log" 2>&1 || status=$?
  findings=$(($(find "$artifacts" -name "$target-*" | wc -l) - before))
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    tail -n 40 "$log"
  fi
  # "#123456 DONE cov: 812 ft: 2931 corp: 301/45Kb ..." and the final stats.
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  runs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log")
  summary+=("$(printf '%-20s runs %10s  cov %5s  ft %6s  corpus %-12s findings %s%s' "$target" "${runs:-?}" \
    "$(member cov "$last")" "$(member ft "$last")" "$(member corp "$last")" "$findings" "$([ "$status" -ne 0 ] && echo " (exit $status)")")")
done

echo "fuzz: figures"
printf '  %s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: findings are in $artifacts"
  exit 1
fi
