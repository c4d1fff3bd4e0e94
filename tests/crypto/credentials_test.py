"""Credentials read from autoupdate.ini beside the executable. The files are
written here with OpenSSL's command line as the independent encryptor; copies
of credprobe (renamed, started from a folder holding a decoy autoupdate.ini)
print what the program decrypted."""
import os
import shutil
import subprocess

import winetest

KEY = "2b7e151628aed2a6abf7158809cf4f3c"
DECOY_KEY = "000102030405060708090a0b0c0d0e0f"


def encrypt(plain, key_hex):
    """AES-128-ECB over the text zero-padded to whole blocks, as hex digits."""
    data = plain + b"\0" * (-len(plain) % 16)
    out = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key_hex],
                         input=data, stdout=subprocess.PIPE, check=True).stdout
    return out.hex()


def write_ini(folder, main, msg):
    os.makedirs(folder, exist_ok=True)
    lines = ["[main]"] + [f"{k}={v}" for k, v in main.items()]
    lines += ["[msg]"] + [f"{k}={v}" for k, v in msg.items()]
    with open(os.path.join(folder, "autoupdate.ini"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def spaced(hex_text, every=8):
    return " ".join(hex_text[i:i + every] for i in range(0, len(hex_text), every))


LONG_TEXT = bytes(range(0x21, 0x7f)) + b"0123456789" * 6  # 154 bytes, no zero
assert len(encrypt(LONG_TEXT, KEY)) == 320  # 10 blocks; 259 digits keep 8 of them
SHORT_KEY = "0123456789"  # 5 bytes, then 11 zero bytes
SECRET_ZH = "密钥".encode("utf-8")

# name -> (locale, [main], [msg], expected app key bytes, expected secret bytes)
CASES = {
    # Full lowercase key; plaintexts of exactly 16 and 32 bytes (no zero byte
    # at all); cipher text in upper and lower case.
    "full": ("en_US.UTF-8",
             {"adk": KEY},
             {"adkv1": encrypt(b"0123456789abcdef", KEY).upper(),
              "ads": encrypt(b"exactly thirty-two bytes of text", KEY)},
             b"0123456789abcdef", b"exactly thirty-two bytes of text"),
    # The same key in uppercase with 8 more digits; spaces inside the values;
    # a UTF-8 secret that comes back in the ANSI code page (GBK).
    "long-key": ("zh_CN.UTF-8",
                 {"adk": KEY.upper() + "DEADBEEF"},
                 {"adkv1": spaced(encrypt(b"app key", KEY)),
                  "ads": encrypt(SECRET_ZH, KEY)},
                 b"app key", "密钥".encode("gbk")),
    # A 10-digit key; a value longer than 259 characters; no "ads" at all.
    "short-key": ("en_US.UTF-8",
                  {"adk": SHORT_KEY},
                  {"adkv1": encrypt(LONG_TEXT, SHORT_KEY + "0" * 22)},
                  LONG_TEXT[:128], b""),
    # No autoupdate.ini beside the executable.
    "missing": ("en_US.UTF-8", None, None, b"", b""),
}


def main():
    results = winetest.Results()
    assert len(encrypt(b"0123456789abcdef", KEY)) == 32
    probe = winetest.build_path("tests", "crypto", "credprobe.exe")
    root = winetest.build_path("tests", "crypto", "credentials-cases")
    shutil.rmtree(root, ignore_errors=True)

    # The current directory of every run holds a decoy file that must not be read.
    decoy = os.path.join(root, "cwd")
    write_ini(decoy, {"adk": DECOY_KEY},
              {"adkv1": encrypt(b"decoy app key", DECOY_KEY), "ads": encrypt(b"decoy secret", DECOY_KEY)})

    procs = []
    for name, (locale, main_section, msg_section, _, _) in CASES.items():
        folder = os.path.join(root, name)
        os.makedirs(folder)
        if main_section is not None:
            write_ini(folder, main_section, msg_section)
        exe = os.path.join(folder, "renamed-probe.exe")
        shutil.copy(probe, exe)
        procs.append((name, winetest.start(exe, env={"LC_ALL": locale, "LANG": locale}, cwd=decoy)))

    for name, proc in procs:
        out, err = proc.communicate(timeout=120)
        values = dict(line.split("=", 1) for line in out.decode().split() if "=" in line)
        _, _, _, app_key, secret = CASES[name]
        if not results.check(f"{name}: probe ran", proc.returncode == 0 and len(values) == 2,
                             out.decode() + err.decode()):
            continue
        results.equal(f"{name}: application key", bytes.fromhex(values["appkey"]), app_key)
        results.equal(f"{name}: signing secret", bytes.fromhex(values["secret"]), secret)
    results.finish()


if __name__ == "__main__":
    main()
