"""Test certificates made with OpenSSL's command line at run time.

One folder holds:
  ca.pem / ca.key                 the test authority the updater's build trusts
  server.pem / server.key         localhost and 127.0.0.1, issued by the test authority
  wronghost.pem / wronghost.key   another host name only, issued by the test authority
  rogue-ca.pem / rogue-ca.key     an authority nobody trusts
  untrusted.pem / untrusted.key   localhost and 127.0.0.1, issued by the rogue authority
"""
import contextlib
import fcntl
import os
import subprocess
import tempfile
import time

FILES = ("ca.pem", "ca.key", "server.pem", "server.key", "wronghost.pem", "wronghost.key",
         "rogue-ca.pem", "rogue-ca.key", "untrusted.pem", "untrusted.key")

WRONG_HOST = "wrong-host.invalid"
VALID_DAYS = 30
# A folder older than this is made anew, so its certificates never expire mid-run.
REUSE_SECONDS = 7 * 24 * 3600


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def _make_ca(folder, name, cn):
    key = os.path.join(folder, name + ".key")
    pem = os.path.join(folder, name + ".pem")
    _openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", key, "-out", pem, "-days", str(VALID_DAYS),
             "-subj", "/CN=" + cn,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-addext", "subjectKeyIdentifier=hash")


def _make_leaf(folder, name, ca_name, cn, alt_names):
    key = os.path.join(folder, name + ".key")
    pem = os.path.join(folder, name + ".pem")
    csr = os.path.join(folder, name + ".csr")
    ext = os.path.join(folder, name + ".ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid:always\n"
                "subjectAltName=" + ",".join(alt_names) + "\n")
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", key, "-out", csr, "-subj", "/CN=" + cn)
    _openssl("x509", "-req", "-in", csr, "-CA", os.path.join(folder, ca_name + ".pem"),
             "-CAkey", os.path.join(folder, ca_name + ".key"), "-CAcreateserial",
             "-out", pem, "-days", str(VALID_DAYS), "-extfile", ext)
    for leftover in (csr, ext, os.path.join(folder, ca_name + ".srl")):
        if os.path.exists(leftover):
            os.remove(leftover)


def _complete(folder):
    paths = [os.path.join(folder, f) for f in FILES]
    if not all(os.path.isfile(p) for p in paths):
        return False
    return time.time() - min(os.path.getmtime(p) for p in paths) < REUSE_SECONDS


def ensure_leaf(folder, name, alt_names):
    """(certificate, key) of a server certificate for alt_names (e.g.
    "IP:198.18.0.1") issued by the test authority in folder; made when
    missing or older than the authority."""
    pem = os.path.join(folder, name + ".pem")
    key = os.path.join(folder, name + ".key")
    ca = os.path.join(folder, "ca.pem")
    with _locked(folder):
        if not (os.path.isfile(pem) and os.path.isfile(key)) or os.path.getmtime(pem) < os.path.getmtime(ca):
            _make_leaf(folder, name, "ca", name, alt_names)
    return pem, key


def ensure_certs(folder=None):
    """Creates the certificates in folder (a new temporary one when None) unless
    a recent complete set is there already; returns {file name: path}."""
    if folder is None:
        folder = tempfile.mkdtemp(prefix="autoupdate-certs-")
    os.makedirs(folder, exist_ok=True)
    with _locked(folder):
        if not _complete(folder):
            _make_ca(folder, "ca", "autoupdate test authority")
            _make_ca(folder, "rogue-ca", "autoupdate rogue authority")
            local = ["DNS:localhost", "IP:127.0.0.1"]
            _make_leaf(folder, "server", "ca", "localhost", local)
            _make_leaf(folder, "wronghost", "ca", WRONG_HOST, ["DNS:" + WRONG_HOST])
            _make_leaf(folder, "untrusted", "rogue-ca", "localhost", local)
    return {f: os.path.join(folder, f) for f in FILES}


@contextlib.contextmanager
def _locked(folder):
    """One maker at a time: tests running side by side share the build's
    certificate folder, and the second finds the first one's set."""
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield
