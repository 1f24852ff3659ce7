#!/usr/bin/env python3
"""Reads a protected settings table (quota.csv, msg.csv, env.csv) without our code.

Usage: read_table.py FILE [KEY]   (KEY: the ProtectionKey, default "Qzav")
Prints the rows as one JSON list of objects, field name -> cell text decoded
from EUC-JP. The file is a CSV (',' separated, '"' quoted, a plain header
line); each non-empty cell is Base64 of Base64 of Blowfish CFB-8 with the
SHA-1 of the key, the cipher from OpenSSL through python3-cryptography as in
core/tests/data/protection/make_vectors.py. Exit 77 when that is missing.
"""
import base64
import csv
import hashlib
import json
import sys
import warnings

warnings.simplefilter("ignore")
try:
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:  # older python3-cryptography
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
except ImportError:
    sys.exit(77)


def unprotect(text, key):
    enc = Cipher(Blowfish(hashlib.sha1(key).digest()), modes.ECB()).encryptor()
    register = enc.update(bytes(8))
    out = bytearray()
    for c in base64.b64decode(base64.b64decode(text)):
        out.append(c ^ enc.update(register)[0])
        register = register[1:] + bytes([c])
    return bytes(out)


path = sys.argv[1]
key = (sys.argv[2] if len(sys.argv) > 2 else "Qzav").encode()
with open(path, newline="", encoding="latin-1") as f:
    rows = list(csv.reader(f))
header, cells = rows[0], rows[1:]
table = []
for row in cells:
    table.append({name: unprotect(cell.encode("latin-1"), key).decode("euc_jp") if cell else ""
                  for name, cell in zip(header, row)})
json.dump(table, sys.stdout, ensure_ascii=False)
