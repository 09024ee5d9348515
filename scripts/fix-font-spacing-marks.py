#!/usr/bin/env python3
"""Gives the spacing glyphs of a TrueType font that its GDEF table files as
marks back their advance.

Overpass (assets/fonts, from @expo-google-fonts/overpass 0.4.2) files the
middle dot U+00B7 and the spacing accents (U+0060, U+00A8, U+00B4, ...) as
mark glyphs. HarfBuzz, which shapes Qt's text, sets the advance of a mark to
zero, so " · " showed as " ·" with the dot on the next letter. This script
files every glyph that a character outside the combining blocks maps to, and
that the GDEF table calls a mark, as a base glyph instead, and writes the
font back with its table checksums.

  scripts/fix-font-spacing-marks.py assets/fonts/Overpass-*.ttf

Running it again changes nothing. It needs only Python's standard library.
"""

import struct
import sys

MARK = 3
BASE = 1


def combining(code):
    return (0x0300 <= code <= 0x036F or 0x1AB0 <= code <= 0x1AFF or 0x1DC0 <= code <= 0x1DFF
            or 0x20D0 <= code <= 0x20FF or 0xFE20 <= code <= 0xFE2F)


def read_tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag.decode("latin-1")] = data[offset:offset + length]
    return data[:4], tables


def cmap_glyphs(cmap):
    """Glyph id → the characters that map to it, from the format 4 and 12 subtables."""
    glyphs = {}
    count = struct.unpack(">H", cmap[2:4])[0]
    for i in range(count):
        offset = struct.unpack(">I", cmap[8 + 8 * i:12 + 8 * i])[0]
        fmt = struct.unpack(">H", cmap[offset:offset + 2])[0]
        if fmt == 4:
            segments = struct.unpack(">H", cmap[offset + 6:offset + 8])[0] // 2
            at = offset + 14

            def array(start, signed=False):
                return struct.unpack(">%d%s" % (segments, "h" if signed else "H"),
                                     cmap[start:start + 2 * segments])

            ends = array(at)
            starts = array(at + 2 + 2 * segments)
            deltas = array(at + 2 + 4 * segments, signed=True)
            range_at = at + 2 + 6 * segments
            ranges = array(range_at)
            for k in range(segments):
                for code in range(starts[k], ends[k] + 1):
                    if code == 0xFFFF:
                        continue
                    if ranges[k] == 0:
                        glyph = (code + deltas[k]) & 0xFFFF
                    else:
                        where = range_at + 2 * k + ranges[k] + 2 * (code - starts[k])
                        glyph = struct.unpack(">H", cmap[where:where + 2])[0]
                        glyph = (glyph + deltas[k]) & 0xFFFF if glyph else 0
                    glyphs.setdefault(glyph, set()).add(code)
        elif fmt == 12:
            groups = struct.unpack(">I", cmap[offset + 12:offset + 16])[0]
            for g in range(groups):
                first, last, glyph = struct.unpack(
                    ">III", cmap[offset + 16 + 12 * g:offset + 28 + 12 * g])
                for code in range(first, last + 1):
                    glyphs.setdefault(glyph + code - first, set()).add(code)
    return glyphs


def read_class_def(table, offset):
    fmt = struct.unpack(">H", table[offset:offset + 2])[0]
    classes = {}
    if fmt == 1:
        first, count = struct.unpack(">HH", table[offset + 2:offset + 6])
        for i in range(count):
            classes[first + i] = struct.unpack(">H", table[offset + 6 + 2 * i:offset + 8 + 2 * i])[0]
    else:
        count = struct.unpack(">H", table[offset + 2:offset + 4])[0]
        for i in range(count):
            start, end, value = struct.unpack(">HHH", table[offset + 4 + 6 * i:offset + 10 + 6 * i])
            for glyph in range(start, end + 1):
                classes[glyph] = value
    return classes


def write_class_def(classes):
    ranges = []
    for glyph in sorted(classes):
        value = classes[glyph]
        if value == 0:
            continue
        if ranges and ranges[-1][1] == glyph - 1 and ranges[-1][2] == value:
            ranges[-1][1] = glyph
        else:
            ranges.append([glyph, glyph, value])
    out = struct.pack(">HH", 2, len(ranges))
    for start, end, value in ranges:
        out += struct.pack(">HHH", start, end, value)
    return out


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def write_font(version, tables):
    tags = sorted(tables)
    count = len(tags)
    power = 1
    while power * 2 <= count:
        power *= 2
    header = version + struct.pack(">HHHH", count, power * 16, power.bit_length() - 1,
                                   count * 16 - power * 16)
    tables["head"] = tables["head"][:8] + b"\0\0\0\0" + tables["head"][12:]
    offset = 12 + 16 * count
    directory = b""
    body = b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag.encode("latin-1"), checksum(data), offset, len(data))
        padded = data + b"\0" * (-len(data) % 4)
        body += padded
        offset += len(padded)
    font = bytearray(header + directory + body)
    adjustment = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
    head_at = 12 + 16 * count + sum(len(tables[t]) + (-len(tables[t]) % 4)
                                    for t in tags[:tags.index("head")])
    font[head_at + 8:head_at + 12] = struct.pack(">I", adjustment)
    return bytes(font)


def fix(path):
    with open(path, "rb") as file:
        version, tables = read_tables(file.read())
    gdef = tables["GDEF"]
    class_offset = struct.unpack(">H", gdef[4:6])[0]
    classes = read_class_def(gdef, class_offset)
    changed = []
    for glyph, codes in cmap_glyphs(tables["cmap"]).items():
        if classes.get(glyph) == MARK and any(not combining(code) for code in codes):
            classes[glyph] = BASE
            changed.extend(sorted(codes))
    if not changed:
        print("%s: nichts zu ändern" % path)
        return
    # The new class table goes at the end; the old one stays unreferenced, so
    # no other offset in the table moves.
    new_offset = len(gdef) + (-len(gdef) % 2)
    if new_offset > 0xFFFF:
        sys.exit("%s: GDEF zu groß" % path)
    gdef = gdef + b"\0" * (new_offset - len(gdef))
    gdef = gdef[:4] + struct.pack(">H", new_offset) + gdef[6:] + write_class_def(classes)
    tables["GDEF"] = gdef
    with open(path, "wb") as file:
        file.write(write_font(version, tables))
    print("%s: %s als Grundzeichen" % (path, " ".join("U+%04X" % code for code in changed)))


if __name__ == "__main__":
    for font in sys.argv[1:]:
        fix(font)
