#!/usr/bin/env bash
# Builds the vCard reader's fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   tests/fuzz/vcard_fuzz.sh [seconds]   (default 60)
# Build and corpus go to build-fuzz-vcard/ in the repository; a crash leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz-vcard
flags="-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1"
mkdir -p "$out/corpus"
clang++ -std=c++20 $flags -I. tests/fuzz/vcard_fuzz.cpp explorer/integrations/vcard.cpp -o "$out/vcard_fuzz"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane\r\n  Doe\r\nTEL;TYPE=work,fax:1\r\nADR:;;St;C;S;P;L\r\nEND:VCARD\r\n' \
  > "$out/corpus/seed0"
printf 'BEGIN:VCARD\nVERSION:2.1\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BC=\nrgen\nEND:VCARD\n' \
  > "$out/corpus/seed1"
cd "$out"
./vcard_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 corpus
