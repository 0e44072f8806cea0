#!/usr/bin/env python3
"""usage: orulib/base/gen/make_collation_table.py [UnicodeData.txt] > orulib/base/collation_table.inc
Generates collation_table.inc: the collation keys of U+00C0..U+0500 and U+FF01..U+FF9F.
The input is Debian's unicode-data package (/usr/share/unicode/UnicodeData.txt).

Latin, Greek and Cyrillic block rule: a letter with a diacritic maps to the small form of its base letter;
a capital without an ASCII base maps to its small form; variant letters map to the plain small letter;
most IPA letters map to a related small letter. The zero ranges are fixed below.
"""
import sys

LATIN_FIRST, LATIN_LAST = 0x00C0, 0x0500
WIDE_FIRST, WIDE_LAST = 0xFF01, 0xFF9F

ZERO_RANGES = [
    (0x00D7, 0x00D7), (0x00F7, 0x00F7), (0x0220, 0x0221), (0x0234, 0x024F), (0x02AE, 0x0385),
    (0x0387, 0x0387), (0x038B, 0x038B), (0x038D, 0x038D), (0x03A2, 0x03A2), (0x03CF, 0x03CF),
    (0x03D7, 0x03D9), (0x03F4, 0x03FF), (0x0482, 0x048B), (0x04C5, 0x04C6), (0x04C9, 0x04CA),
    (0x04CD, 0x04CF), (0x04F6, 0x04F7), (0x04FA, 0x0500),
]

# Letters the decomposition and name rules do not settle.
OVERRIDES = {
    0x01C4: 0x01F3, 0x01C5: 0x01F3, 0x01C6: 0x01F3, 0x01F1: 0x01F3, 0x01F2: 0x01F3,  # DZ digraphs
    0x00DF: 0x00DF, 0x0138: 0x0138,  # sharp s, kra
    0x0250: ord('a'), 0x0251: ord('a'), 0x0252: ord('a'), 0x0254: ord('c'), 0x0259: ord('e'),
    0x0280: 0x0280, 0x0283: 0x0283, 0x0292: 0x0292, 0x0294: 0x0294,
    0x0264: 0x03B3, 0x0278: 0x03C6, 0x019B: 0x03BB,
    0x03C2: 0x03C3,  # final sigma
}

# Words of IPA and variant letter names that name a form of a plainer letter.
VARIANT_WORDS = ["TURNED", "REVERSED", "SCRIPT", "CLOSED", "SMALL CAPITAL", "BARRED", "DOTLESS",
                 "INVERTED", "LONG", "SIDEWAYS", "OPEN", "STRETCHED", "LENIS"]


def load(path):
    data = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            code = int(fields[0], 16)
            if code > 0xFFFF:
                continue
            decomposition = fields[5]
            tag = None
            if decomposition.startswith("<"):
                tag, decomposition = decomposition.split(">", 1)
                tag = tag[1:]
            parts = [int(x, 16) for x in decomposition.split()]
            lower = int(fields[13], 16) if fields[13] else None
            data[code] = dict(name=fields[1], category=fields[2], tag=tag, parts=parts, lower=lower)
    return data


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return
    data = load(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt")
    by_name = {v["name"]: k for k, v in data.items()}

    def zero(c):
        return any(a <= c <= b for a, b in ZERO_RANGES)

    def small_by_name(c):
        name = data.get(c, {}).get("name", "")
        if " LETTER " not in name:
            return None
        script, rest = name.split(" ", 1)
        rest = rest.replace("CAPITAL LETTER ", "SMALL LETTER ", 1)
        candidates = []
        if " WITH " in rest:
            candidates.append(rest.split(" WITH ")[0])
        candidates.append(rest)
        if rest.startswith("LETTER SMALL CAPITAL "):
            candidates.append("SMALL LETTER " + rest[len("LETTER SMALL CAPITAL "):])
        for base in list(candidates):
            for word in VARIANT_WORDS:
                candidates.append(base.replace("LETTER " + word + " ", "LETTER "))
        for cand in candidates:
            other = by_name.get(script + " " + cand)
            if other is not None and other != c:
                return other
        return None

    def key(c, depth=0):
        if c < LATIN_FIRST:
            ch = chr(c)
            return ord(ch.lower()) if ch.isascii() and ch.isalnum() else 0
        if c > LATIN_LAST:
            return c
        if zero(c):
            return 0
        if c in OVERRIDES:
            return OVERRIDES[c]
        info = data.get(c)
        if info is None or depth > 8:
            return c
        parts = info["parts"]
        # A decomposition into one letter, with combining marks only after it, names the base letter.
        if parts and all(data.get(p, {}).get("category", "").startswith("M") for p in parts[1:]):
            base = parts[0]
            if data.get(base, {}).get("category", "").startswith("L") and base != c:
                return key(base, depth + 1)
        other = small_by_name(c)
        if other is not None:
            k = key(other, depth + 1)
            if k:
                return k
        if info["lower"] is not None and info["lower"] != c:
            # A small form outside the table's letters (Cyrillic small palochka) is the key itself.
            return key(info["lower"], depth + 1) or info["lower"]
        return c

    def wide_key(c):
        if 0xFF10 <= c <= 0xFF19:
            return ord("0") + c - 0xFF10
        if 0xFF21 <= c <= 0xFF3A:
            return ord("a") + c - 0xFF21
        if 0xFF41 <= c <= 0xFF5A:
            return ord("a") + c - 0xFF41
        if c <= 0xFF60:
            return 0
        info = data[c]
        assert info["tag"] == "narrow" and len(info["parts"]) == 1, hex(c)
        return info["parts"][0]

    latin = [key(c) for c in range(LATIN_FIRST, LATIN_LAST + 1)]
    wide = [wide_key(c) for c in range(WIDE_FIRST, WIDE_LAST + 1)]
    assert len(latin) == 1089 and len(wide) == 159

    out = sys.stdout
    out.write("// Generated by orulib/base/gen/make_collation_table.py from UnicodeData.txt. Do not edit.\n")
    out.write("// Collation keys of U+00C0..U+0500 (kLatinKeys) and U+FF01..U+FF9F (kFullWidthKeys).\n\n")
    for name, first, table in (("kLatinKeys", LATIN_FIRST, latin), ("kFullWidthKeys", WIDE_FIRST, wide)):
        out.write("constexpr uint16_t %s[%d] = {\n" % (name, len(table)))
        for row in range(0, len(table), 8):
            cells = ", ".join("0x%04X" % v for v in table[row:row + 8])
            out.write("    %s,  // U+%04X\n" % (cells, first + row))
        out.write("};\n\n")


if __name__ == "__main__":
    main()
