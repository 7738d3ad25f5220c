#!/usr/bin/env python3
"""Writes the WHATWG encoding tables of the XML reader as C++ from the encoding_rs sources.

Usage: generate_encoding_tables.py <encoding_rs src folder> <output .inc>

The single-byte indexes come from `data.rs` (`SINGLE_BYTE_DATA`, 128 code points per encoding for
the bytes 0x80 to 0xFF, 0 where the index has no entry); the encodings and their labels from
`lib.rs` (`*_INIT` records, `LABELS_SORTED`, `ENCODINGS_IN_LABEL_SORT`).
"""

import pathlib
import re
import sys


def parse_single_byte(data_text):
    start = data_text.index("pub static SINGLE_BYTE_DATA: SingleByteData = SingleByteData {")
    body = data_text[start:]
    body = body[: body.index("\n};")]
    tables = {}
    for match in re.finditer(r"(\w+): \[([^\]]*)\]", body):
        values = [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", match.group(2))]
        if len(values) != 128:
            raise SystemExit(f"table {match.group(1)} has {len(values)} entries, expected 128")
        tables[match.group(1)] = values
    return tables


def parse_encodings(lib_text):
    encodings = {}
    pattern = re.compile(
        r"pub static (\w+)_INIT: Encoding = Encoding \{\s*name: \"([^\"]+)\",\s*variant: VariantEncoding::(\w+)(\([^)]*\))?,"
    )
    for match in pattern.finditer(lib_text):
        symbol, name, variant, arguments = match.groups()
        table = None
        if variant == "SingleByte":
            table = re.search(r"SINGLE_BYTE_DATA\.(\w+)", arguments).group(1)
        encodings[symbol] = (name, variant, table)
    return encodings


def parse_array(lib_text, header):
    start = lib_text.index(header)
    body = lib_text[start + len(header):]
    return body[: body.index("];")]


def main():
    source = pathlib.Path(sys.argv[1])
    output = pathlib.Path(sys.argv[2])
    tables = parse_single_byte((source / "data.rs").read_text())
    lib_text = (source / "lib.rs").read_text()
    encodings = parse_encodings(lib_text)
    labels = re.findall(r"\"([^\"]+)\"", parse_array(lib_text, "static LABELS_SORTED: [&'static str; 228] = ["))
    targets = re.findall(r"&(\w+)_INIT", parse_array(lib_text, "static ENCODINGS_IN_LABEL_SORT: [&'static Encoding; 228] = ["))
    if len(labels) != len(targets) or not labels:
        raise SystemExit("label and encoding lists differ in length")

    symbols = sorted(encodings)
    position = {symbol: index for index, symbol in enumerate(symbols)}
    table_names = sorted({entry[2] for entry in encodings.values() if entry[2]})
    table_position = {name: index for index, name in enumerate(table_names)}

    lines = [
        "// Generated at build time from the WHATWG index data shipped with encoding_rs; do not edit.",
        "// Included by core/xml/encoding.cpp only.",
        "",
        f"inline constexpr std::uint16_t k_single_byte_tables[{len(table_names)}][128] = {{",
    ]
    for name in table_names:
        values = ", ".join(f"0x{v:04X}" for v in tables[name])
        lines.append(f"    {{{values}}},  // {name}")
    lines.append("};")
    lines.append("")
    lines.append(f"inline constexpr EncodingRecord k_encodings[{len(symbols)}] = {{")
    for symbol in symbols:
        name, variant, table = encodings[symbol]
        if name == "UTF-8":
            family = "EncodingFamily::utf8"
        elif variant == "SingleByte":
            family = "EncodingFamily::single_byte"
        elif variant == "UserDefined":
            family = "EncodingFamily::user_defined"
        else:
            family = "EncodingFamily::other"
        index = table_position[table] if table else -1
        lines.append(f"    {{\"{name}\", {family}, {index}}},")
    lines.append("};")
    lines.append("")
    pairs = sorted(zip(labels, targets))
    lines.append(f"inline constexpr LabelRecord k_labels[{len(pairs)}] = {{")
    for label, target in pairs:
        lines.append(f"    {{\"{label}\", {position[target]}}},")
    lines.append("};")
    output.parent.mkdir(parents=True, exist_ok=True)
    text = "\n".join(lines) + "\n"
    if not output.exists() or output.read_text() != text:
        output.write_text(text)


if __name__ == "__main__":
    main()
