#!/bin/bash -eu
# ClusterFuzzLite's build of the six fuzz targets, run in the builder image
# (Dockerfile) with its environment: CC, CXX, CFLAGS, CXXFLAGS (the engine's
# instrumentation and sanitizer), LIB_FUZZING_ENGINE, SRC, WORK and OUT.
# Into $OUT goes each target with its seed corpus (<target>_seed_corpus.zip),
# its dictionary (<target>.dict) and its options (<target>.options).
#
# The runner's image may be an older system than the builder's, so the
# targets link every library from its archive and need only the C and C++
# runtime: libzip and OpenSSL built here from the sources that the Dockerfile
# put into $SRC (where one is missing, the system's archive serves), zlib and
# libunistring from the image's packages.
set -eu
src="$SRC/tarn"
build="$WORK/build"
libraries="$WORK/libraries"
targets=(fuzz_request fuzz_json fuzz_archive fuzz_release fuzz_release_signed fuzz_manifest)

# Without the engine's instrumentation, as the system's libraries come: the
# targets fuzz our code, libzip and OpenSSL are fuzzed on their own.
library_cflags="-O1 -fno-omit-frame-pointer -gline-tables-only"

# Releases hold only stored and deflated entries (the updater refuses the
# rest), so libzip needs zlib alone. Its CMake file predates CMake 4,
# which wants the oldest policy level said.
if [ -d "$SRC/libzip" ]; then
  cmake -S "$SRC/libzip" -B "$WORK/libzip" -G Ninja \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$library_cflags" -DCMAKE_POLICY_VERSION_MINIMUM=3.5 \
    -DCMAKE_INSTALL_PREFIX="$libraries" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -Wno-dev
  cmake --build "$WORK/libzip" --target install
fi

# libcrypto only: the targets verify and sign, nothing more.
if [ -d "$SRC/openssl" ]; then
  mkdir -p "$WORK/openssl"
  (cd "$WORK/openssl" &&
    "$SRC/openssl/Configure" linux-x86_64 no-shared no-module no-tests \
      --prefix="$libraries" --libdir=lib CC="$CC" CFLAGS="$library_cflags" &&
    make -j "$(nproc)" build_libs >/dev/null && make install_dev >/dev/null)
fi

# The flags come from the environment, which CMake reads on first configure;
# the sanitizers are the engine's, so ours are left out. Warnings stay
# warnings: a newer compiler's must not stop the fuzzing.
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$libraries" \
  -DTARN_FUZZ=ON -DTARN_FUZZ_STATIC_LIBRARIES=ON -DBUILD_TESTING=OFF -DTARN_BUILD_SETUP_APP=OFF \
  -DTARN_WARNINGS_AS_ERRORS=OFF -DTARN_FUZZ_SANITIZERS= -DTARN_FUZZ_ENGINE="$LIB_FUZZING_ENGINE"
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

for target in "${targets[@]}"; do
  cp "$build/fuzz/$target" "$OUT/"
  rm -f "$OUT/${target}_seed_corpus.zip"
  (cd "$src/fuzz/corpus/$target" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
  # fuzz_release_signed shares the release's words.
  cp "$src/fuzz/${target%_signed}.dict" "$OUT/$target.dict"
  cp "$src/fuzz/$target.options" "$OUT/$target.options"
done
