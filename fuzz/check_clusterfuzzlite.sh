#!/usr/bin/env bash
# Runs ClusterFuzzLite's build script (.clusterfuzzlite/build.sh) here, with
# the environment that its base builder gives it but Debian's clang 19, once
# per sanitizer of the batch fuzzing; then checks that every target landed in
# OUT with its seed corpus, dictionary and options, and runs each from that
# corpus for a few seconds, during which it may load no library but the C and
# C++ runtime: the runner's image is not the builder's. The base images cannot
# be pulled everywhere this runs, so this is the check that the script works.
#
# SRC holds what the Dockerfile puts there: libzip's source, the release it
# pins, taken from Debian's source package of that release and checked
# against the Dockerfile's SHA-256. OpenSSL comes from Debian's libcrypto.a.
#
#   bash fuzz/check_clusterfuzzlite.sh            the check
#   bash fuzz/check_clusterfuzzlite.sh --install  fetches libzip's source only
#
#   TARN_CFLITE_SANITIZERS  the sanitizers to build with (default "address undefined")
#   TARN_CFLITE_SECONDS     the run of each target (default 5)
#   TARN_CFLITE_KEEP        a folder to keep SRC, WORK and OUT in (default: thrown away)
#   TARN_CFLITE_CACHE       where the fetched source is kept (default ~/.cache/tarn/cflite)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
targets=(fuzz_request fuzz_json fuzz_archive fuzz_release fuzz_release_signed fuzz_manifest)
seconds=${TARN_CFLITE_SECONDS:-5}
tools=${TARN_CFLITE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarn/cflite}

# The libraries a target may load: the C and C++ runtime, what ldd shows for
# a plain C or C++ program (Debian's libc++ brings its libc++abi and
# libunwind), and glibc's libresolv, which clang links for the sanitizers.
runtime='^(linux-vdso\.so\.1|ld-linux-x86-64\.so\.2|lib(c|m|dl|pthread|rt|resolv|gcc_s|stdc\+\+|c\+\+|c\+\+abi|unwind)\.so(\.[0-9]+)*)$'

# The libzip release of the Dockerfile, ARG LIBZIP_VERSION and LIBZIP_SHA256.
dockerfile_arg() { sed -nE "s/^ARG $1=([^ ]+)$/\1/p" .clusterfuzzlite/Dockerfile; }
libzip_version=$(dockerfile_arg LIBZIP_VERSION)
libzip_sha256=$(dockerfile_arg LIBZIP_SHA256)
libzip_tarball=$tools/libzip-$libzip_version.tar.xz
if [ -z "$libzip_version" ] || [ -z "$libzip_sha256" ]; then
  echo "cflite: .clusterfuzzlite/Dockerfile pins no libzip (ARG LIBZIP_VERSION, LIBZIP_SHA256)"
  exit 1
fi

# Debian's source package of libzip carries upstream's release as it is. apt
# fetches it through the machine's Debian archives, read as source archives
# in a private list, so the system's own stays as it is.
fetch_libzip() (
  mkdir -p "$tools"
  apt=$(mktemp -d "$tools/apt.XXXXXX")
  trap 'rm -rf "$apt"' EXIT
  mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/download"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -q 'debian-archive-keyring' "$file" || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt/parts/$(basename "$file")"
  done
  # A machine installed from Debian's installer lists them a line each.
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    sed -nE 's#^deb([[:space:]]+\[[^]]*\])?[[:space:]]+([a-z]+://[^[:space:]]*/debian(-security)?/?[[:space:]].*)#deb-src\1 \2#p' \
      >"$apt/parts/one-line.list"
  [ -s "$apt/parts/one-line.list" ] || rm "$apt/parts/one-line.list"
  if [ -z "$(ls "$apt/parts")" ]; then
    echo "cflite: no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d to fetch libzip's source from" >&2
    exit 1
  fi
  options=(-qq -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  # As root, apt would hand the download to its user _apt, who cannot write here.
  if [ "$(id -u)" -eq 0 ]; then options+=(-o APT::Sandbox::User=root); fi
  apt-get "${options[@]}" update
  cd "$apt/download"
  apt-get "${options[@]}" source --download-only libzip
  orig=libzip_$libzip_version.orig.tar.xz
  if [ ! -f "$orig" ]; then
    echo "cflite: Debian's libzip source is not release $libzip_version: $(ls)" >&2
    exit 1
  fi
  if ! echo "$libzip_sha256  $orig" | sha256sum -c --quiet -; then
    echo "cflite: Debian's libzip $libzip_version is not the release the Dockerfile pins" >&2
    exit 1
  fi
  # Whole or not at all: checks of other worktrees share this folder.
  mv -f "$orig" "$libzip_tarball"
)
if [ ! -f "$libzip_tarball" ]; then fetch_libzip; fi
if [ "${1:-}" = "--install" ]; then exit 0; fi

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
  # The dynamic loader writes each library it loads, needed or opened by
  # name, to $work/$target.loaded.<pid>; the symbolizer that libFuzzer starts
  # writes its own beside it.
  local pid
  LD_DEBUG=files LD_DEBUG_OUTPUT="$work/$target.loaded" TMPDIR="$work/tmp/$target" "$out/$target" "$seeds" \
    -dict="$out/$target.dict" -max_len="$(sed -nE 's/^max_len *= *([0-9]+)$/\1/p' "$out/$target.options")" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -artifact_prefix="$work/crash-$target-" \
    >"$log" 2>&1 &
  pid=$!
  wait "$pid" || status=$?
  if [ ! -s "$work/$target.loaded.$pid" ]; then
    fault "$target: the dynamic loader reported nothing"
  fi
  local file how
  while read -r file how; do
    grep -qE "$runtime" <<<"$file" || fault "$target loads $file at run time ($how)"
  done < <(sed -nE 's/.*file=([^ ]+) \[[0-9]+\]; +(needed|dynamically loaded) by .*/\1 \2/p' \
    "$work/$target.loaded.$pid" 2>/dev/null | sort -u)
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
  mkdir -p "$dir/src/libzip" "$dir/work" "$dir/out" "$dir/run"
  ln -s "$repo" "$dir/src/tarn"
  tar -xJf "$libzip_tarball" -C "$dir/src/libzip" --strip-components=1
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
  echo "cflite: OUT ($sanitizer): $(cd "$dir/out" && ls | tr '\n' ' ')"
  for target in "${targets[@]}"; do
    UBSAN_OPTIONS=silence_unsigned_overflow=1 check_target "$dir/out" "$target" "$dir/run"
  done
done

if [ "$failed" -ne 0 ]; then
  echo "cflite: the ClusterFuzzLite build failed its check"
  exit 1
fi
echo "cflite: every target built, packed and ran on the C and C++ runtime alone"
