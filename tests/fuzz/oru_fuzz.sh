#!/usr/bin/env bash
# Builds the fuzz targets of the Oru library's outside input with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs one of them on seeds this script makes:
#   package   firmware packages: the package cipher and the tar archive volume (firmware_package_fuzz.cpp);
#             seeds: small GNU tar packages made with tar, as they are and enciphered
#   protocol  a player that answers garbage: protocol frames, descriptors, storage blocks and databases
#             under every command-protocol channel (player_protocol_fuzz.cpp); seeds: accepted commands
#             and well-formed answer frames
#   tests/fuzz/oru_fuzz.sh package|protocol [seconds] [runs]   (default 60 seconds, runs unlimited)
# Build goes to build-fuzz-oru/ in the repository, the corpus to its package-corpus/ or protocol-corpus/;
# a crash leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:?package or protocol}
seconds=${2:-60}
runs=${3:--1}
out=build-fuzz-oru
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"

cmake -S . -B "$out" -G Ninja -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF -DFERROW_PRODUCT=OFF >/dev/null
cmake --build "$out" -j4 --target orulib_msc >/dev/null

libs="$out/orulib/msc/liborulib_msc.a $out/orulib/channels/liborulib_channels.a"
libs="$libs $out/orulib/protocol/liborulib_protocol.a $out/orulib/transport/liborulib_transport.a"
libs="$libs $out/orulib/memorydb/liborulib_memorydb.a $out/orulib/kmfs/liborulib_kmfs.a"
libs="$libs $out/rplatform/librplatform.a $out/orulib/device/liborulib_device.a $out/compat/libcompat.a"
link="-Wl,--start-group $libs -Wl,--end-group $(pkg-config --libs libusb-1.0) -lpthread -ldl -lrt"

case "$target" in
  package)
    clang++ -std=c++20 $flags -fsanitize=fuzzer -I. tests/fuzz/firmware_package_fuzz.cpp $link \
      -o "$out/firmware_package_fuzz"
    # The seed writer links the same instrumented libraries, so it takes libFuzzer's runtime without its main.
    no_main="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer_no_main-$(uname -m).a"
    clang++ -std=c++20 $flags -I. tests/fuzz/firmware_package_seeds.cpp $link "$no_main" \
      -o "$out/firmware_package_seeds"
    mkdir -p "$out/package-corpus" "$out/seeds/tree/firmware" "$out/seeds/tree/music"
    printf 'image' > "$out/seeds/tree/firmware/image.bin"
    head -c 3000 /dev/zero | tr '\0' 'x' > "$out/seeds/tree/music/long name of a track.txt"
    printf 'a' > "$out/seeds/tree/version"
    tar --format=gnu -C "$out/seeds/tree" -cf "$out/seeds/full.tar" firmware music version
    tar --format=gnu -C "$out/seeds/tree" -cf "$out/seeds/one.tar" version
    "$out/firmware_package_seeds" "$out/package-corpus" "$out/seeds/full.tar" "$out/seeds/one.tar"
    fuzzer=firmware_package_fuzz
    ;;
  protocol)
    clang++ -std=c++20 $flags -fsanitize=fuzzer -I. tests/fuzz/player_protocol_fuzz.cpp $link \
      -o "$out/player_protocol_fuzz"
    # Every control request accepted, then answer frames of 64 bytes ("SORU" and a nugget).
    mkdir -p "$out/protocol-corpus"
    accepted='\001\000\000\000\000\000\000\000\000\000\000\000'
    frame() { printf '\100SORU%s' "$1"; head -c 56 /dev/zero; }
    for model in 0 1 2 3 128; do
      {
        printf "\\$(printf '%03o' "$model")\\377"
        for _ in 1 2 3 4 5 6 7 8; do printf "$accepted"; done
        frame 'RDY.'; frame 'DATA'; frame 'DONE'; frame 'FMTD'; frame 'DBSE'
        for _ in 1 2 3 4; do printf "$accepted"; done
      } > "$out/protocol-corpus/seed$model"
    done
    fuzzer=player_protocol_fuzz
    ;;
  *)
    echo "usage: tests/fuzz/oru_fuzz.sh package|protocol [seconds] [runs]" >&2
    exit 2
    ;;
esac
cd "$out"
./$fuzzer -max_total_time="$seconds" -runs="$runs" -max_len=65536 -rss_limit_mb=2048 "$target-corpus"
