#!/bin/bash -eu
# ClusterFuzzLite's build of the six fuzz targets, run in the builder image
# (Dockerfile) with its environment: CC, CXX, CFLAGS, CXXFLAGS (the engine's
# instrumentation and sanitizer), LIB_FUZZING_ENGINE, SRC, WORK and OUT.
# Into $OUT goes each target with its seed corpus (<target>_seed_corpus.zip),
# its dictionary (<target>.dict) and its options (<target>.options), and lib/
# with the shared libraries the targets open, for a runner that lacks them.
set -eu
src="$SRC/tarn"
build="$WORK/build"
targets=(fuzz_request fuzz_json fuzz_archive fuzz_release fuzz_release_signed fuzz_manifest)

# The flags come from the environment, which CMake reads on first configure;
# the sanitizers are the engine's, so ours are left out. Warnings stay
# warnings: a newer compiler's must not stop the fuzzing.
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DTARN_FUZZ=ON -DBUILD_TESTING=OFF -DTARN_BUILD_SETUP_APP=OFF -DTARN_WARNINGS_AS_ERRORS=OFF \
  -DTARN_FUZZ_SANITIZERS= -DTARN_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" \
  -DCMAKE_BUILD_RPATH='$ORIGIN/lib'
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

for target in "${targets[@]}"; do
  cp "$build/fuzz/$target" "$OUT/"
  rm -f "$OUT/${target}_seed_corpus.zip"
  (cd "$src/fuzz/corpus/$target" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
  # fuzz_release_signed shares the release's words.
  cp "$src/fuzz/${target%_signed}.dict" "$OUT/$target.dict"
  cp "$src/fuzz/$target.options" "$OUT/$target.options"
done

# The libraries opened by name at run time, with everything they load, except
# the C runtime that every runner has.
mkdir -p "$OUT/lib"
for soname in libzip.so.4 libcrypto.so.3; do
  path=$(ldconfig -p | awk -v name="$soname" '$1 == name && /x86-64/ { print $NF; exit }')
  for lib in "$path" $(ldd "$path" | awk '$3 ~ /^\// { print $3 }'); do
    case "$(basename "$lib")" in
      libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.* | ld-linux*) ;;
      *) cp -L "$lib" "$OUT/lib/" ;;
    esac
  done
done
