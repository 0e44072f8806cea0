#!/usr/bin/env bash
# Builds the Kmfs image fuzz target with clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs it for a bounded time on seeds the image tool writes (small volumes with directories, files and
# continuation blocks).
#   tests/fuzz/kmfs_fuzz.sh [seconds]   (default 60)
# Build and corpus go to build-fuzz-kmfs/ in the repository; a crash leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz-kmfs
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"

cmake -S . -B "$out" -G Ninja -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF >/dev/null
cmake --build "$out" -j4 --target orulib_kmfs kmfstool >/dev/null

libs="$out/orulib/kmfs/liborulib_kmfs.a $out/rplatform/librplatform.a"
libs="$libs $out/orulib/device/liborulib_device.a $out/compat/libcompat.a"
clang++ -std=c++20 $flags -fsanitize=fuzzer -I. tests/fuzz/kmfs_image_fuzz.cpp $libs -lpthread \
  -o "$out/kmfs_image_fuzz"

mkdir -p "$out/corpus"
tool="$out/tools/kmfstool/kmfstool"
seed() {  # name, format arguments...
  local image="$out/corpus/$1"
  shift
  rm -f "$image"
  "$tool" "$image" format "$@" >/dev/null
}
seed small 48k -b 1024 -u 1024 -m 1 -M 1024
seed mirrors 64k -b 1024 -u 2048 -m 2 -M 1024 -n music
printf 'hello' > "$out/hello.txt"
head -c 30000 /dev/urandom > "$out/data.bin"
"$tool" "$out/corpus/mirrors" put "$out/hello.txt" /a.txt >/dev/null
"$tool" "$out/corpus/mirrors" put "$out/data.bin" /B.bin >/dev/null
seed pieces 160k -b 1024 -u 1024 -m 1 -M 1024
for i in 1 2 3 4 5 6; do "$tool" "$out/corpus/pieces" put "$out/hello.txt" /f$i >/dev/null; done
"$tool" "$out/corpus/pieces" put "$out/data.bin" /big >/dev/null
"$tool" "$out/corpus/pieces" rm /f2 >/dev/null
"$tool" "$out/corpus/pieces" rm /f4 >/dev/null
"$tool" "$out/corpus/pieces" put "$out/data.bin" /big2 >/dev/null
cd "$out"
./kmfs_image_fuzz -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 corpus
