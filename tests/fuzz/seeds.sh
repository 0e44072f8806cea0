#!/usr/bin/env bash
# usage: tests/fuzz/seeds.sh KIND CORPUS BUILD [PROGRAMS_BUILD]
# Writes the seeds of one fuzz target's corpus.
# KIND: dispatch, sql, kmfs, memorydb, package, protocol, slate, mp3, mp4, wav, id3lib or vcard; CORPUS the
# folder to fill (made when missing); BUILD the build folder holding the seed writers (tests/fuzz);
# PROGRAMS_BUILD the one holding kmfstool (default BUILD).
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
kind=$1
corpus=$2
build=$3
programs=${4:-$build}
writers="$build/tests/fuzz"
mkdir -p "$corpus"
case "$kind" in
  dispatch) ;;  # from the empty input
  sql)
    i=0
    while IFS= read -r line; do
      printf '%s' "$line" > "$corpus/seed-$i"
      i=$((i + 1))
    done <<'SEEDS'
SELECT DISTINCT artist AS a, length / 60 + 1 FROM audio WHERE artist ? 'beat' AND year >= 1990 OR genre IS NOT NULL ORDER BY a DESC, year
SELECT * FROM audio, plitem WHERE audio.id = plitem.aid AND plitem.pos > 0 ORDER BY audio.title
SELECT count(*) FROM data WHERE name # 'x' GROUP BY data.name HAVING size > 1;
SELECT name, id FROM playlist WHERE NOT name = 'p' OR (id - 1) * 2 <> 0 AND name LIKE 'p%'
DELETE FROM audio WHERE id = 1
SEEDS
    ;;
  kmfs)
    # Small volumes with directories, files and continuation blocks, written by the image tool.
    tool="$programs/tools/kmfstool/kmfstool"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    seed() {  # name, format arguments...
      local image="$corpus/$1"
      shift
      rm -f "$image"
      "$tool" "$image" format "$@" >/dev/null
    }
    seed small 48k -b 1024 -u 1024 -m 1 -M 1024
    seed mirrors 64k -b 1024 -u 2048 -m 2 -M 1024 -n music
    printf 'hello' > "$work/hello.txt"
    head -c 30000 /dev/urandom > "$work/data.bin"
    "$tool" "$corpus/mirrors" put "$work/hello.txt" /a.txt >/dev/null
    "$tool" "$corpus/mirrors" put "$work/data.bin" /B.bin >/dev/null
    seed pieces 160k -b 1024 -u 1024 -m 1 -M 1024
    for i in 1 2 3 4 5 6; do "$tool" "$corpus/pieces" put "$work/hello.txt" /f$i >/dev/null; done
    "$tool" "$corpus/pieces" put "$work/data.bin" /big >/dev/null
    "$tool" "$corpus/pieces" rm /f2 >/dev/null
    "$tool" "$corpus/pieces" rm /f4 >/dev/null
    "$tool" "$corpus/pieces" put "$work/data.bin" /big2 >/dev/null
    ;;
  memorydb) "$writers/memorydb_seeds" "$corpus" ;;
  package)
    # Small GNU tar packages made with tar, as they are and enciphered.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/tree/firmware" "$work/tree/music"
    printf 'image' > "$work/tree/firmware/image.bin"
    head -c 3000 /dev/zero | tr '\0' 'x' > "$work/tree/music/long name of a track.txt"
    printf 'a' > "$work/tree/version"
    tar --format=gnu -C "$work/tree" -cf "$work/full.tar" firmware music version
    tar --format=gnu -C "$work/tree" -cf "$work/one.tar" version
    "$writers/firmware_package_seeds" "$corpus" "$work/full.tar" "$work/one.tar"
    ;;
  protocol)
    # Every control request accepted, then answer frames of 64 bytes ("SORU" and a nugget).
    accepted='\001\000\000\000\000\000\000\000\000\000\000\000'
    frame() { printf '\100SORU%s' "$1"; head -c 56 /dev/zero; }
    for model in 0 1 2 3 128; do
      {
        printf "\\$(printf '%03o' "$model")\\377"
        for _ in 1 2 3 4 5 6 7 8; do printf "$accepted"; done
        frame 'RDY.'; frame 'DATA'; frame 'DONE'; frame 'FMTD'; frame 'DBSE'
        for _ in 1 2 3 4; do printf "$accepted"; done
      } > "$corpus/seed$model"
    done
    ;;
  slate) "$writers/slate_db_seeds" "$corpus" ;;
  mp3 | mp4 | wav)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$writers/tag_reader_seeds" "$work"
    cp "$work/$kind"/* "$corpus"/
    ;;
  id3lib)
    printf '\x00\x05\x00Art\x03\x09\x01\xff\xfeT\x00i\x00t\x00\x09\x0bm\x00\x10\x00\x00\x00\x07\x00\x00' \
      > "$corpus/seed0"
    ;;
  vcard)
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane\r\n  Doe\r\nTEL;TYPE=work,fax:1\r\nADR:;;St;C;S;P;L\r\nEND:VCARD\r\n' \
      > "$corpus/seed0"
    printf 'BEGIN:VCARD\nVERSION:2.1\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BC=\nrgen\nEND:VCARD\n' \
      > "$corpus/seed1"
    ;;
  *)
    echo "seeds.sh: unknown kind $kind" >&2
    exit 2
    ;;
esac
