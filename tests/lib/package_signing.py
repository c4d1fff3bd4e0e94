"""Signed packages (format 1) made independently of the product: Ed25519 by
Python's cryptography, or by OpenSSL's command line, over the message
docs/signed-packages.md gives, in the archive comment it gives. The test keys are
derived from fixed seeds; the first two are the keys the test updater
(autoupdate-twokeys.exe) names."""
import hashlib
import os
import struct
import subprocess
import tempfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

EOCD = b"PK\x05\x06"
EOCD_BYTES = 22
# PKCS#8 for an Ed25519 private key (RFC 8410): this prefix, then the seed.
PKCS8_ED25519_PREFIX = bytes.fromhex("302e020100300506032b657004220420")


def seed(index):
    """The private key (RFC 8032's 32-byte seed) of test key 1, 2, 3."""
    return hashlib.sha256(b"autoupdate test package key %d" % index).digest()


def public_key(index):
    key = Ed25519PrivateKey.from_private_bytes(seed(index))
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def public_hex(index):
    return public_key(index).hex()


def key_id(index):
    return hashlib.sha256(public_key(index)).hexdigest()[:16]


def end_record_offset(data):
    """Where the end-of-central-directory record of an archive without a
    comment starts."""
    at = len(data) - EOCD_BYTES
    assert data[at:at + 4] == EOCD and data[-2:] == b"\0\0", "not an archive without a comment"
    return at


def with_comment(unsigned, comment):
    at = end_record_offset(unsigned)
    return unsigned[:at + 20] + struct.pack("<H", len(comment)) + comment


def message(name, unsigned):
    return b"autoupdate package 1\n" + name.encode() + b"\n" + hashlib.sha256(unsigned).hexdigest().encode() + b"\n"


def comment(index, signature):
    return b"autoupdate-signature 1 " + key_id(index).encode() + b" " + signature.hex().encode()


def sign(unsigned, name, index):
    """The signed package: unsigned (an archive without a comment) signed as
    package name with test key index, by Python's cryptography."""
    signature = Ed25519PrivateKey.from_private_bytes(seed(index)).sign(message(name, unsigned))
    return with_comment(unsigned, comment(index, signature))


def sign_with_openssl(unsigned, name, index):
    """The same with nothing but OpenSSL's command line: the key as PKCS#8,
    the digest by `openssl dgst`, the signature by `openssl pkeyutl -sign
    -rawin`, the key id from `openssl pkey -pubout`."""
    with tempfile.TemporaryDirectory() as work:
        key = os.path.join(work, "key.der")
        with open(key, "wb") as f:
            f.write(PKCS8_ED25519_PREFIX + seed(index))
        digest = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=unsigned, capture_output=True,
                                check=True).stdout.split()[0]
        msg = os.path.join(work, "message")
        with open(msg, "wb") as f:
            f.write(b"autoupdate package 1\n" + name.encode() + b"\n" + digest + b"\n")
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", key,
                                    "-in", msg], capture_output=True, check=True).stdout
        public = subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER"],
                                capture_output=True, check=True).stdout[-32:]
        kid = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=public, capture_output=True,
                             check=True).stdout.split()[0][:16]
    assert len(signature) == 64
    return with_comment(unsigned, b"autoupdate-signature 1 " + kid + b" " + signature.hex().encode())


def write_package(folder, name, data):
    """data as name_<md5>.zip in folder; the file name."""
    file_name = "%s_%s.zip" % (name, hashlib.md5(data).hexdigest())
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, file_name), "wb") as f:
        f.write(data)
    return file_name


def sign_file(path, name, index, piece=16 * 1024 * 1024):
    """Signs the archive at path in place (an archive without a comment, of
    any size): its SHA-256 read in pieces, the comment appended."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size - EOCD_BYTES)
        record = f.read(EOCD_BYTES)
        assert record[:4] == EOCD and record[-2:] == b"\0\0", "not an archive without a comment"
        f.seek(0)
        sha = hashlib.sha256()
        for chunk in iter(lambda: f.read(piece), b""):
            sha.update(chunk)
        msg = b"autoupdate package 1\n" + name.encode() + b"\n" + sha.hexdigest().encode() + b"\n"
        text = comment(index, Ed25519PrivateKey.from_private_bytes(seed(index)).sign(msg))
        f.seek(size - 2)
        f.write(struct.pack("<H", len(text)) + text)
