#!/usr/bin/env bash
# Runs ClusterFuzzLite's build script (.clusterfuzzlite/build.sh) here, with
# the environment that its base builder gives it but Debian's clang 19, once
# per sanitizer of the batch fuzzing; then checks that every target landed in
# OUT with its seed corpus, dictionary and options, and runs each from that
# corpus for a few seconds. The base images cannot be pulled everywhere this
# runs, so this is the check that the script works.
#
#   TARN_CFLITE_SANITIZERS  the sanitizers to build with (default "address undefined")
#   TARN_CFLITE_SECONDS     the run of each target (default 5)
#   TARN_CFLITE_KEEP        a folder to keep SRC, WORK and OUT in (default: thrown away)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
targets=(fuzz_request fuzz_json fuzz_archive fuzz_release fuzz_release_signed fuzz_manifest)
seconds=${TARN_CFLITE_SECONDS:-5}

if [ -n "${TARN_CFLITE_KEEP:-}" ]; then
  top=$TARN_CFLITE_KEEP
  mkdir -p "$top"
else
  top=$(mktemp -d /tmp/tarn-cflite-XXXXXX)
  trap 'rm -rf "$top"' EXIT
fi

# The base builder's flags (base-clang and compile): libc++, the
# instrumentation of libFuzzer and the sanitizer's own.
base_cflags="-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION \
-Wno-error=enum-constexpr-conversion -Wno-error=incompatible-function-pointer-types -Wno-error=int-conversion \
-Wno-error=deprecated-declarations -Wno-error=implicit-function-declaration -Wno-error=implicit-int"
sanitizer_flags() {
  case "$1" in
    address) echo "-fsanitize=address -fsanitize-address-use-after-scope" ;;
    undefined)
      local checks=array-bounds,bool,builtin,enum,float-divide-by-zero,function,integer-divide-by-zero,null,object-size,return,returns-nonnull-attribute,shift,signed-integer-overflow,unsigned-integer-overflow,unreachable,vla-bound,vptr
      echo "-fsanitize=$checks -fno-sanitize-recover=${checks/unsigned-integer-overflow,/}"
      ;;
    *)
      echo "cflite: unknown sanitizer $1" >&2
      exit 1
      ;;
  esac
}

failed=0
fault() {
  echo "cflite: $*"
  failed=1
}

# "#1234 DONE cov: 812 ft: 2931 corp: 301/45Kb ..." -> the member's value.
member() { sed -nE "s/.* $1: ([^ ]+).*/\\1/p" <<<"$2"; }

check_target() {
  local out=$1 target=$2 work=$3
  [ -x "$out/$target" ] || { fault "$target is not in OUT"; return; }
  for file in "$target.dict" "$target.options"; do
    [ -s "$out/$file" ] || fault "$target: no $file beside it"
  done
  local seeds=$work/seeds/$target
  mkdir -p "$seeds" "$work/tmp/$target"
  unzip -q "$out/${target}_seed_corpus.zip" -d "$seeds" || { fault "$target: no seed corpus"; return; }
  local expected found
  expected=$(find "fuzz/corpus/$target" -type f | wc -l)
  found=$(find "$seeds" -type f | wc -l)
  [ "$found" -eq "$expected" ] || fault "$target: $found seeds in the zip, $expected in fuzz/corpus"
  local log=$work/$target.log status=0
  TMPDIR="$work/tmp/$target" "$out/$target" "$seeds" -dict="$out/$target.dict" \
    -max_len="$(sed -nE 's/^max_len *= *([0-9]+)$/\1/p' "$out/$target.options")" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -artifact_prefix="$work/crash-$target-" \
    >"$log" 2>&1 || status=$?
  local loaded last
  loaded=$(grep -cE 'INITED|Loaded [0-9]+ modules' "$log" || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  if [ "$status" -ne 0 ] || [ "$loaded" -eq 0 ]; then
    tail -n 30 "$log"
    fault "$target did not run from its corpus (exit $status)"
  fi
  printf '  %-20s runs %-9s cov %-5s ft %-6s corpus %s\n' "$target" "$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")" \
    "$(member cov "$last")" "$(member ft "$last")" "$(member corp "$last")"
}

for sanitizer in ${TARN_CFLITE_SANITIZERS:-address undefined}; do
  dir=$top/$sanitizer
  rm -rf "$dir"
  mkdir -p "$dir/src" "$dir/work" "$dir/out" "$dir/run"
  ln -s "$repo" "$dir/src/tarn"
  flags="$base_cflags $(sanitizer_flags "$sanitizer") -fsanitize=fuzzer-no-link"
  echo "cflite: build.sh with $sanitizer"
  # Our code is compiled against libc++ as there; Debian's libFuzzer, unlike
  # the builder's, is built against libstdc++ and needs it at the link.
  if ! env CC=clang-19 CXX=clang++-19 CFLAGS="$flags" CXXFLAGS="$flags -stdlib=libc++" \
    LIB_FUZZING_ENGINE="-fsanitize=fuzzer -Wl,--push-state,--no-as-needed,-lstdc++,--pop-state" SANITIZER="$sanitizer" FUZZING_ENGINE=libfuzzer \
    SRC="$dir/src" WORK="$dir/work" OUT="$dir/out" bash .clusterfuzzlite/build.sh >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"
    fault "build.sh failed with $sanitizer"
    continue
  fi
  for soname in libzip.so.4 libcrypto.so.3; do
    [ -f "$dir/out/lib/$soname" ] || fault "OUT/lib has no $soname"
  done
  echo "cflite: OUT ($sanitizer): $(cd "$dir/out" && ls -d fuzz_* lib | tr '\n' ' ')"
  for target in "${targets[@]}"; do
    if ! readelf -d "$dir/out/$target" 2>/dev/null | grep -q 'R.*PATH.*\$ORIGIN/lib'; then
      fault "$target does not look for libraries in lib/ beside it"
    fi
    UBSAN_OPTIONS=silence_unsigned_overflow=1 check_target "$dir/out" "$target" "$dir/run"
  done
done

if [ "$failed" -ne 0 ]; then
  echo "cflite: the ClusterFuzzLite build failed its check"
  exit 1
fi
echo "cflite: every target built, packed and ran"
