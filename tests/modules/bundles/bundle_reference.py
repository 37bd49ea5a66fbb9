#!/usr/bin/python3
"""An independent reader and writer of encrypted bundle files, for the C++ tests.

  bundle_reference.py decrypt BUNDLE PASSPHRASE        prints the decrypted payload bytes
  bundle_reference.py encrypt BUNDLE PASSPHRASE PAYLOAD  writes PAYLOAD (a file) sealed into BUNDLE

Built only on Debian's python3-argon2 and python3-cryptography, so a fault shared by the
application's own reader and writer cannot hide here.
"""
import base64
import json
import os
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

AAD = b"mirovan-bundle-payload-v01"
MEMBERS = ["format", "bundle_version", "algorithm", "kdf", "kdf_salt", "nonce", "ciphertext", "tag"]


def bundle_key(passphrase: bytes, salt_text: str) -> bytes:
    salt = base64.b64decode(salt_text, validate=True)
    return hash_secret_raw(passphrase, salt, time_cost=2, memory_cost=19456, parallelism=1,
                           hash_len=32, type=Type.ID, version=19)


def decrypt(bundle_path: str, passphrase: bytes) -> None:
    with open(bundle_path, "rb") as f:
        envelope = json.loads(f.read().decode("utf-8"))
    if list(envelope.keys()) != MEMBERS:
        sys.exit("unexpected members: %r" % list(envelope.keys()))
    if envelope["format"] != "mirovan.encrypted_bundle" or envelope["bundle_version"] != 1:
        sys.exit("unexpected format or version")
    if envelope["algorithm"] != "AES-256-GCM" or envelope["kdf"] != "Argon2id":
        sys.exit("unexpected algorithm or kdf")
    nonce = base64.b64decode(envelope["nonce"], validate=True)
    ciphertext = base64.b64decode(envelope["ciphertext"], validate=True)
    tag = base64.b64decode(envelope["tag"], validate=True)
    if len(nonce) != 12 or len(tag) != 16:
        sys.exit("unexpected nonce or tag length")
    key = bundle_key(passphrase, envelope["kdf_salt"])
    try:
        plaintext = AESGCM(key).decrypt(nonce, ciphertext + tag, AAD)
    except InvalidTag:
        sys.exit("the bundle does not open with this passphrase")
    sys.stdout.buffer.write(plaintext)


def encrypt(bundle_path: str, passphrase: bytes, payload_path: str) -> None:
    with open(payload_path, "rb") as f:
        payload = f.read()
    salt = os.urandom(16)
    nonce = os.urandom(12)
    sealed = AESGCM(bundle_key(passphrase, base64.b64encode(salt).decode())).encrypt(nonce, payload, AAD)
    envelope = {
        "format": "mirovan.encrypted_bundle",
        "bundle_version": 1,
        "algorithm": "AES-256-GCM",
        "kdf": "Argon2id",
        "kdf_salt": base64.b64encode(salt).decode(),
        "nonce": base64.b64encode(nonce).decode(),
        "ciphertext": base64.b64encode(sealed[:-16]).decode(),
        "tag": base64.b64encode(sealed[-16:]).decode(),
    }
    with open(bundle_path, "w", encoding="utf-8") as f:
        json.dump(envelope, f, indent=4)
        f.write("\n")


def main() -> None:
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "decrypt":
        decrypt(args[1], os.fsencode(args[2]))
    elif len(args) == 4 and args[0] == "encrypt":
        encrypt(args[1], os.fsencode(args[2]), args[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
