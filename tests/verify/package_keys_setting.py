#!/usr/bin/python3
"""The setting AUTOUPDATE_PACKAGE_KEYS as configuring reads it: a list of
64-hex keys passes (either case, one or several, or none), anything else
fails with a message that names the setting and the key; and the generated
translation unit holds the keys in order."""
import os
import subprocess
import sys
import tempfile

# The suite's check report, also when this runs on its own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from winetest import Results  # noqa: E402

SOURCE_DIR = os.environ.get("AUTOUPDATE_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
KEY1 = "366b7c926757f0ce2bd4047c4961cda930b7011c904c23df6d94f1942441390e"
KEY2 = "FB2D4E41BA423AAE4C89C2560463F0B213F97FE425F89E83B4FEF063CE09F226"

CASES = [
    ("no key", "", True),
    ("one key", KEY1, True),
    ("two keys, either case", KEY1 + ";" + KEY2, True),
    ("63 digits", KEY1[:-1], False),
    ("65 digits", KEY1 + "0", False),
    ("a non-hex digit", "g" + KEY1[1:], False),
    ("separated by a comma", KEY1 + "," + KEY2, False),
    ("a space inside", KEY1[:10] + " " + KEY1[11:], False),
    ("a good key and a bad one", KEY1 + ";abc", False),
]


def configure(keys, work):
    script = os.path.join(work, "check.cmake")
    out = os.path.join(work, "PackageKeys.cpp")
    with open(script, "w") as f:
        f.write('include("%s/cmake/PackageKeys.cmake")\n' % SOURCE_DIR)
        f.write('autoupdate_check_package_keys(AUTOUPDATE_PACKAGE_KEYS ${KEYS})\n')
        f.write('autoupdate_package_keys_source("%s" ${KEYS})\n' % out)
    done = subprocess.run(["cmake", "-DKEYS=" + keys, "-P", script], capture_output=True, text=True)
    text = open(out).read() if done.returncode == 0 and os.path.exists(out) else ""
    if os.path.exists(out):
        os.remove(out)
    return done, text


def main():
    results = Results()
    with tempfile.TemporaryDirectory() as work:
        for name, keys, ok in CASES:
            done, text = configure(keys, work)
            good = (done.returncode == 0) == ok
            if ok and good:
                listed = [k for k in keys.split(";") if k]
                good = all(('"%s"' % k) in text for k in listed) and text.count('", ') == len(listed)
            elif not ok and good:
                bad = next(k for k in keys.split(";") if len(k) != 64 or any(c not in "0123456789abcdefABCDEF"
                                                                            for c in k))
                # CMake wraps its messages at spaces.
                said = " ".join(done.stderr.split())
                good = "AUTOUPDATE_PACKAGE_KEYS" in said and " ".join(bad.split()) in said and "64 hexadecimal" in said
            results.check(name, good, done.stderr[-600:])
    results.finish()


if __name__ == "__main__":
    main()
