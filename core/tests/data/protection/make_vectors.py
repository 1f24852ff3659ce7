#!/usr/bin/env python3
"""Writes vectors.txt: protected forms computed without our code or Botan.

Blowfish comes from OpenSSL through python3-cryptography (ECB, one block at a
time); SHA-1 from hashlib, Base64 from the base64 module; the CFB-8 loop is
written out here. The Blowfish primitive is first checked against published
test vectors (Eric Young's set) so a wrong library setup cannot go unnoticed.

Run: python3 make_vectors.py > vectors.txt
"""
import base64
import hashlib
import warnings

warnings.simplefilter("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:  # older python3-cryptography
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def block_encryptor(key):
    enc = Cipher(Blowfish(key), modes.ECB()).encryptor()
    return lambda block: enc.update(block)


for k, p, c in [("0000000000000000", "0000000000000000", "4ef997456198dd78"),
                ("ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"),
                ("0123456789abcdef", "1111111111111111", "61f9c3802281b096")]:
    assert block_encryptor(bytes.fromhex(k))(bytes.fromhex(p)).hex() == c


def protect(plain, key):
    encrypt = block_encryptor(hashlib.sha1(key).digest())
    register = encrypt(bytes(8))
    out = bytearray()
    for byte in plain:
        c = byte ^ encrypt(register)[0]
        out.append(c)
        register = register[1:] + bytes([c])
    return base64.b64encode(base64.b64encode(bytes(out))).decode()


cases = [
    (b"Qzav", b"a"),
    (b"Qzav", b"Hello, World"),
    (b"Qzav", b"/home/tanaka,\"1\",\n\x11\x12"),
    (b"Qzav", "警告メール 容量超過".encode("euc_jp")),
    (b"Qzav", bytes(range(256))),
    (b"Abcd", b"same text, other key"),
]
print("# key<TAB>plain bytes in hex<TAB>protected text; made by make_vectors.py")
for key, plain in cases:
    print(f"{key.decode()}\t{plain.hex()}\t{protect(plain, key)}")
