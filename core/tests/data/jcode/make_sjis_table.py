#!/usr/bin/env python3
"""Writes euc_sjis.txt: every JIS X 0208 character that glibc iconv knows in
EUC-JP, with the Shift_JIS bytes iconv gives for it.

The conversion is done by the iconv program (EUC-JP -> UTF-8 -> SHIFT_JIS,
and SHIFT_JIS -> EUC-JP again), one character per line, so our own code plays
no part. Rows where iconv departs from the plain arithmetic correspondence
between the two codes (vendor mappings), or does not convert both ways, are
left out and listed on stderr and in the file's header.

Run: python3 make_sjis_table.py > euc_sjis.txt
"""
import subprocess
import sys


def iconv(data, source, target):
    # -c drops what cannot be converted; the line feeds survive, so line n of
    # the output still belongs to line n of the input.
    return subprocess.run(["iconv", "-c", "-f", source, "-t", target], input=data,
                          stdout=subprocess.PIPE, check=False).stdout


def arithmetic_sjis(j1, j2):
    s1 = (j1 + 1) // 2 + (0x70 if j1 <= 0x5E else 0xB0)
    if j1 % 2:
        s2 = j2 + (0x1F if j2 < 0x60 else 0x20)
    else:
        s2 = j2 + 0x7E
    return bytes([s1, s2])


codes = [(j1, j2) for j1 in range(0x21, 0x7F) for j2 in range(0x21, 0x7F)]
euc = [bytes([j1 | 0x80, j2 | 0x80]) for j1, j2 in codes]
utf8 = iconv(b"\n".join(euc) + b"\n", "EUC-JP", "UTF-8").split(b"\n")[:-1]
sjis = iconv(b"\n".join(utf8) + b"\n", "UTF-8", "SHIFT_JIS").split(b"\n")[:-1]
back = iconv(b"\n".join(sjis) + b"\n", "SHIFT_JIS", "EUC-JP").split(b"\n")[:-1]
assert len(utf8) == len(sjis) == len(back) == len(euc)

rows, excluded, undefined = [], [], 0
for (j1, j2), e, u, s, b in zip(codes, euc, utf8, sjis, back):
    if not u:
        undefined += 1
        continue
    if s == arithmetic_sjis(j1, j2) and b == e:
        rows.append(f"{e.hex().upper()} {s.hex().upper()}")
    else:
        excluded.append(f"#   EUC {e.hex().upper()} U+{ord(u.decode()):04X} -> SJIS "
                        f"{s.hex().upper() or '(none)'} -> EUC {b.hex().upper() or '(none)'}")

print("# EUC-JP bytes, Shift_JIS bytes of every JIS X 0208 character known to")
print("# glibc iconv; made by make_sjis_table.py with " + subprocess.run(["iconv", "--version"], stdout=subprocess.PIPE, text=True).stdout.splitlines()[0] + ".")
print(f"# {len(rows)} rows; {undefined} unassigned codes skipped; excluded because iconv")
print(f"# does not follow the arithmetic correspondence or does not round-trip: {len(excluded)}")
for line in excluded:
    print(line)
for line in rows:
    print(line)
print(f"{len(rows)} rows, {len(excluded)} excluded", file=sys.stderr)
for line in excluded:
    print(line, file=sys.stderr)
