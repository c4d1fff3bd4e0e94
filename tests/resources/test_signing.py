#!/usr/bin/python3
"""A signed release build. A throwaway certificate authority, code-signing
certificate (a PKCS#12 file with a password) and timestamp authority are made
here with the openssl command line. A scratch build folder is configured with
the signing settings and the password in the environment; the command of its
target `sign` then signs a copy of the built autoupdate.exe, which osslsigncode
verifies and resdump reads under Wine. The timestamp authority answers on
loopback only: a configuration without a timestamp URL must not ask it."""
import http.server
import os
import secrets
import shutil
import stat
import subprocess
import tempfile
import threading

import winetest

OSSLSIGNCODE = shutil.which("osslsigncode") or "osslsigncode"
VALID_DAYS = 2
RSA_BITS = 2048
# The product's description, which the signature carries as its text description.
DESCRIPTION = "Corvalindeth updater"
TIMESTAMP_QUERY_TYPE = "application/timestamp-query"
TIMESTAMP_REPLY_TYPE = "application/timestamp-reply"
PASSWORD_BYTES = 18
CONFIGURE_TIMEOUT = 180
# How much of a failed step's output a failure report shows.
REPORT_TAIL = 3000
SIGN_TIMEOUT = 60


def openssl(*args, env=None):
    subprocess.run(["openssl", *args], check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder, password):
    """ca.pem, signer.p12 (code signing, protected by password) and tsa.pem/tsa.key."""
    p = lambda name: os.path.join(folder, name)
    openssl("req", "-x509", "-new", "-newkey", f"rsa:{RSA_BITS}", "-nodes", "-keyout", p("ca.key"),
            "-out", p("ca.pem"), "-days", str(VALID_DAYS), "-subj", "/CN=autoupdate signing test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, usage in (("signer", "codeSigning"), ("tsa", "critical,timeStamping")):
        with open(p(name + ".ext"), "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    f"extendedKeyUsage={usage}\n")
        openssl("req", "-new", "-newkey", f"rsa:{RSA_BITS}", "-nodes", "-keyout", p(name + ".key"),
                "-out", p(name + ".csr"), "-subj", f"/CN=autoupdate test {name}")
        openssl("x509", "-req", "-in", p(name + ".csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                "-CAcreateserial", "-out", p(name + ".pem"), "-days", str(VALID_DAYS), "-extfile", p(name + ".ext"))
    # The password goes to openssl through its environment, not its command line.
    openssl("pkcs12", "-export", "-in", p("signer.pem"), "-inkey", p("signer.key"), "-certfile", p("ca.pem"),
            "-out", p("signer.p12"), "-passout", "env:TEST_P12_PASSWORD",
            env=dict(os.environ, TEST_P12_PASSWORD=password))
    os.remove(p("signer.key"))
    with open(p("tsa.cnf"), "w") as f:
        f.write(f"""[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {p("tsa.serial")}
signer_cert = {p("tsa.pem")}
signer_key = {p("tsa.key")}
certs = {p("ca.pem")}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
""")
    return p("ca.pem"), p("signer.p12"), p("tsa.cnf")


class TimestampAuthority:
    """An RFC 3161 timestamp service on loopback: each query is answered by
    `openssl ts -reply`. Counts the queries it gets."""

    def __init__(self, config, folder):
        self.queries = 0
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                authority.queries += 1
                qfile, rfile = os.path.join(folder, "query.tsq"), os.path.join(folder, "reply.tsr")
                with open(qfile, "wb") as f:
                    f.write(query)
                ok = self.headers.get("Content-Type") == TIMESTAMP_QUERY_TYPE and subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config, "-queryfile", qfile, "-out", rfile],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
                body = open(rfile, "rb").read() if ok else b""
                self.send_response(200 if ok else 400)
                self.send_header("Content-Type", TIMESTAMP_REPLY_TYPE)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def configure(build, env, *settings):
    return subprocess.run(["cmake", "--preset", "windows-x64", "-B", build, *settings], cwd=winetest.SOURCE_DIR,
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=CONFIGURE_TIMEOUT)


def sign_command(build):
    """The command the build runs for its target `sign` (ninja lists it last)."""
    proc = subprocess.run(["ninja", "-C", build, "-t", "commands", "sign"], check=True, stdout=subprocess.PIPE)
    return proc.stdout.decode().splitlines()[-1]


def run_sign(command, env):
    return subprocess.run(["/bin/sh", "-c", command], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=SIGN_TIMEOUT)


def verify(path, *options):
    proc = subprocess.run([OSSLSIGNCODE, "verify", *options, "-in", path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return proc.returncode, proc.stdout.decode(errors="replace")


def files_holding(folder, needle):
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(os.path.relpath(path, folder))
    return found


def resdump(exe, out_dir):
    os.makedirs(out_dir)
    tool = winetest.build_path("tests", "resources", "resdump.exe")
    proc = winetest.run(tool, [winetest.to_windows_path(exe), winetest.to_windows_path(out_dir)], timeout=90)
    return proc.returncode, proc.stdout.decode(errors="replace").splitlines()


def write_observer(folder, log):
    """An osslsigncode first on PATH that records its arguments and environment, then runs the real one."""
    shim = os.path.join(folder, "osslsigncode")
    with open(shim, "w") as f:
        f.write(f'#!/bin/sh\n{{ printf "%s\\n" "$@"; env; }} >> "{log}"\nexec "{OSSLSIGNCODE}" "$@"\n')
    os.chmod(shim, stat.S_IRWXU)


def main():
    r = winetest.Results()
    password = secrets.token_urlsafe(PASSWORD_BYTES)
    with tempfile.TemporaryDirectory(prefix="autoupdate-sign-") as tmp:
        certs, build, shims = (os.path.join(tmp, d) for d in ("certs", "build", "bin"))
        os.makedirs(certs)
        os.makedirs(shims)
        ca, p12, tsa_config = make_certificates(certs, password)
        tsa = TimestampAuthority(tsa_config, certs)
        observed = os.path.join(tmp, "osslsigncode.log")
        write_observer(shims, observed)
        # The release machine's environment: the password exported, proxies not in the way of loopback.
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(AUTOUPDATE_SIGN_PASSWORD=password, PATH=shims + os.pathsep + os.environ["PATH"])
        try:
            # The password offered as a build setting is refused and not kept.
            proc = configure(build, env, f"-DAUTOUPDATE_SIGN_CERT={p12}", f"-DAUTOUPDATE_SIGN_PASSWORD={password}")
            r.check("configuring with the password as a setting fails",
                    proc.returncode != 0 and b"AUTOUPDATE_SIGN_PASSWORD is not a build setting" in proc.stdout,
                    proc.stdout.decode(errors="replace")[-REPORT_TAIL:])
            r.equal("the refused password is not left in the cache",
                    files_holding(build, password.encode()), [])
            proc = configure(build, env, f"-DAUTOUPDATE_SIGN_CERT={p12}")
            if not r.check("configuring with the certificate succeeds", proc.returncode == 0,
                           proc.stdout.decode(errors="replace")[-REPORT_TAIL:]):
                r.finish()
            with open(os.path.join(build, "CMakeCache.txt")) as f:
                cache = f.read()
            r.check("the cache names the certificate", f"AUTOUPDATE_SIGN_CERT:FILEPATH={p12}\n" in cache)
            r.check("the cache has no password entry", "AUTOUPDATE_SIGN_PASSWORD" not in cache)
            r.equal("no file of the build folder holds the password", files_holding(build, password.encode()), [])

            command = sign_command(build)
            target = os.path.join(build, "autoupdate.exe")
            r.check("the target sign runs scripts/sign.sh on the build's autoupdate.exe with the certificate",
                    "scripts/sign.sh" in command and p12 in command and command.endswith(target)
                    and password not in command, command)

            # Sign a copy of the built program where the scratch build would have linked it.
            original = winetest.build_path("autoupdate.exe")
            shutil.copyfile(original, target)
            os.chmod(target, stat.S_IRWXU)
            code, text = verify(target, "-CAfile", ca)
            r.check("the unsigned program does not verify", code != 0, text)
            proc = run_sign(command, env)
            r.check("signing succeeds", proc.returncode == 0, proc.stdout.decode(errors="replace"))
            code, text = verify(target, "-CAfile", ca)
            r.check("osslsigncode verifies the signature against the test authority",
                    code == 0 and "Signature verification: ok" in text, text)
            r.check("SHA-256, one signature, the product's description",
                    "Message digest algorithm  : SHA256" in text and "Number of verified signatures: 1" in text
                    and f"Text description: {DESCRIPTION}" in text, text)
            r.check("no timestamp without a timestamp URL", "Timestamp is not available" in text, text)
            r.equal("the timestamp authority was not asked", tsa.queries, 0)
            r.check("the signed file keeps its permissions", os.stat(target).st_mode & stat.S_IXUSR != 0)
            with open(observed) as f:
                seen = f.read()
            r.check("osslsigncode ran, with neither the password in its arguments nor in its environment",
                    "-pkcs12" in seen and password not in seen)

            # Windows reads the signed program's resources as it read the unsigned one's.
            unsigned_copy = os.path.join(tmp, "unsigned-autoupdate.exe")
            shutil.copyfile(original, unsigned_copy)
            code_u, facts_u = resdump(unsigned_copy, os.path.join(tmp, "dump-unsigned"))
            code_s, facts_s = resdump(target, os.path.join(tmp, "dump-signed"))
            r.check("resdump reads the signed program under Wine",
                    code_s == 0 and any(f.startswith("FIXED\t") for f in facts_s), "\n".join(facts_s))
            r.equal("the signed program's resources are the unsigned one's", facts_s, facts_u)
            with open(os.path.join(tmp, "dump-unsigned", "skin.zip"), "rb") as a, \
                    open(os.path.join(tmp, "dump-signed", "skin.zip"), "rb") as b:
                r.check("the skin archive is unchanged by signing", a.read() == b.read())

            # A wrong or missing password fails and leaves the file as it was.
            with open(target, "rb") as f:
                signed = f.read()
            wrong = run_sign(command, dict(env, AUTOUPDATE_SIGN_PASSWORD=password + "x"))
            missing_env = {k: v for k, v in env.items() if k != "AUTOUPDATE_SIGN_PASSWORD"}
            missing = run_sign(command, missing_env)
            with open(target, "rb") as f:
                after = f.read()
            r.check("a wrong password fails", wrong.returncode != 0, wrong.stdout.decode(errors="replace"))
            r.check("no password fails, naming the variable",
                    missing.returncode != 0 and b"AUTOUPDATE_SIGN_PASSWORD" in missing.stdout,
                    missing.stdout.decode(errors="replace"))
            r.check("failed signing leaves the signed file untouched", after == signed)
            r.equal("failed signing leaves nothing behind",
                    [n for n in os.listdir(build) if n.startswith(".sign")], [])

            # With a timestamp URL: signing again replaces the signature with a timestamped one.
            proc = configure(build, env, f"-DAUTOUPDATE_SIGN_TIMESTAMP_URL={tsa.url}")
            r.check("configuring a timestamp URL succeeds", proc.returncode == 0,
                    proc.stdout.decode(errors="replace")[-REPORT_TAIL:])
            command = sign_command(build)
            proc = run_sign(command, env)
            r.check("signing with a timestamp succeeds", proc.returncode == 0, proc.stdout.decode(errors="replace"))
            r.equal("the timestamp authority was asked once", tsa.queries, 1)
            code, text = verify(target, "-CAfile", ca, "-TSA-CAfile", ca)
            r.check("the timestamp verifies, and the signature was replaced, not added",
                    code == 0 and "Timestamp Server Signature verification: ok" in text
                    and "Number of verified signatures: 1" in text, text)
        finally:
            tsa.close()
    r.finish()


if __name__ == "__main__":
    main()
