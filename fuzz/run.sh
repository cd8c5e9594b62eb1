#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a bounded
# time from the seed corpus. Exits non-zero when a target crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
total_seconds=${TARN_FUZZ_SECONDS:-60}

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
targets=(fuzz_request fuzz_json)
cmake --build "$build" --target "${targets[@]}" -j 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
per_target=$((total_seconds / ${#targets[@]}))
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  echo "fuzz: $target for ${per_target}s"
  # New inputs go to the scratch folder; the committed seeds stay as they are.
  "$build/fuzz/$target" "$work/$target" "fuzz/corpus/$target" \
    -max_total_time="$per_target" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 2>&1 | tail -n 12
done
