"""The update check against the test update service, under Wine.

One update_check_probe process runs the check once per case, each time in a
fresh context, under the Simplified Chinese locale (ANSI code page 936). The
service records each request as it arrived; the driver compares it byte for
byte with the request it builds itself, signature computed with hashlib. The
credentials come from an autoupdate.ini beside the probe, encrypted with
OpenSSL's command line; the installed version comes from the version resource
of the client stand-in."""
import argparse
import base64
import hashlib
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

import winetest as wt
from update_service import UpdateService

EDITION = "KbMarovistEdition7"
USER_AGENT_PREFIX = "Corvalindeth" + EDITION + " "
FORM = "application/x-www-form-urlencoded"
TS_PATH = "/client_api/v1/ts"
UPDATE_PATH = "/client_api/v1/update"

CREDENTIAL_KEY = bytes.fromhex("3c1f5e7a9b0d2c4e6f8a1b3c5d7e9f02")
APPKEY = "钥匙&k=v1"
SECRET = "秘密=s&ign"
CODEPAGE = "gbk"


def cache_value(name):
    return wt.cmake_cache(name)


def encrypt(text):
    """AES-128-ECB of the zero-padded UTF-8 text, as hexadecimal digits."""
    data = text.encode("utf-8")
    data += b"\0" * (-len(data) % 16)
    out = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", CREDENTIAL_KEY.hex()],
                         input=data, stdout=subprocess.PIPE, check=True).stdout
    return out.hex().upper()


def write_credentials(folder):
    text = ("[main]\r\nadk=%s\r\n[msg]\r\nads=%s\r\nadkv1=%s\r\n"
            % (CREDENTIAL_KEY.hex(), encrypt(SECRET), encrypt(APPKEY)))
    with open(os.path.join(folder, "autoupdate.ini"), "w", encoding="ascii", newline="") as f:
        f.write(text)


def expected_body(timestamp, version):
    """The update request body in the ANSI code page; the signature over UTF-8."""
    params = "appkey=%s&client_id=%s&timestamp=%d&version=%s" % (APPKEY, EDITION, timestamp, version)
    sign = hashlib.md5((params + SECRET).encode("utf-8")).hexdigest()
    return params.encode(CODEPAGE) + b"&sign=" + sign.encode("ascii")


def body_timestamp(body):
    params = body.decode(CODEPAGE)
    return int(params.split("&timestamp=", 1)[1].split("&", 1)[0])


class Probe:
    """The probe process: "check" in, one line of fields out."""

    def __init__(self, exe):
        env = dict(os.environ, LC_ALL="zh_CN.UTF-8", LANG="zh_CN.UTF-8")
        self.proc = subprocess.Popen([wt.WINE, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.decode("latin-1").strip())
        self.lines.put(None)

    def line(self, timeout=90):
        line = self.lines.get(timeout=timeout)
        if line is None:
            raise RuntimeError("the probe ended")
        return line

    def check(self):
        self.proc.stdin.write(b"check\n")
        self.proc.stdin.flush()
        fields = self.line().split(" ")
        text = [b"" if f == "-" else bytes.fromhex(f) for f in fields[3:7]]
        packages = [] if fields[7] == "-" else [bytes.fromhex(p).decode("latin-1") for p in fields[7].split(",")]
        return {"result": fields[0] == "1", "error": int(fields[1]), "status": int(fields[2]),
                "ask_type": text[0], "ask_tip": text[1], "last_version": text[2],
                "cur_version": text[3], "packages": packages}

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def header(record, name):
    values = [v for k, v in record["headers"] if k.lower() == name.lower()]
    return values[0] if len(values) == 1 else values


def answer(data, ts=1700000000, code=0):
    return {"json": {"code": code, "ts": ts, "data": data}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--client", required=True)
    ap.add_argument("--client-version", required=True)
    args = ap.parse_args()
    version = args.client_version
    r = wt.Results()

    service_url = urllib.parse.urlsplit(cache_value("AUTOUPDATE_SERVICE_URL"))
    ca_name = cache_value("AUTOUPDATE_CA_FILE")

    # The probe with its credentials and trust anchor beside it.
    work = wt.build_path("tests", "check", "update_check_run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    probe_exe = os.path.join(work, "update_check_probe.exe")
    shutil.copy(args.probe, probe_exe)
    write_credentials(work)

    # The installed client and a ledger holding one of the packages offered.
    client = wt.reset_client_dir()
    os.makedirs(client)
    shutil.copy(args.client, os.path.join(client, "Corvalindeth.exe"))
    with open(os.path.join(client, "update.ini"), "w", newline="") as f:
        f.write("[core]\r\nMD5=0a1b\r\n")

    credentials = {"appkey": APPKEY, "secret": SECRET}
    base = {"credentials": credentials, "body_codepage": CODEPAGE}
    sections = "https://cdn.example/p/core_0a1b.zip;https://cdn.example/p/ui_77.zip?x=1"
    fetch = answer({"ask_type": "0", "ask_tip": "", "last_version": "8.0", "sections": sections})

    svc = UpdateService(port=service_url.port or 443,
                        certs_dir=wt.build_path("tests", "check", "certs"), time_limit=300)
    with svc:
        shutil.copy(svc.ca_file, os.path.join(work, ca_name))
        probe = Probe(probe_exe)
        try:
            r.equal("the probe runs in ANSI code page 936", probe.line(), "acp 936")

            def run(scenario):
                svc.set_scenario(dict(base, **scenario))
                seen = len(svc.requests())
                started = time.time()
                out = probe.check()
                out["local"] = (int(started), int(time.time()) + 1)
                out["requests"] = svc.requests()[seen:]
                out["bodies"] = [base64.b64decode(q["body_b64"]) for q in out["requests"]]
                return out

            # The request as the service receives it.
            out = run({"ts": {"json": {"code": 0, "ts": 1234567890}}, "update": fetch})
            reqs = out["requests"]
            r.equal("a time request, then an update request",
                    [(q["method"], q["path"]) for q in reqs], [("GET", TS_PATH), ("POST", UPDATE_PATH)])
            if len(reqs) == 2:
                for q, what in zip(reqs, ("time request", "update request")):
                    r.equal(what + ": user agent", header(q, "User-Agent"), USER_AGENT_PREFIX + version)
                    r.equal(what + ": form header", header(q, "Content-Type"), FORM)
                    r.equal(what + ": gzip offered", header(q, "Accept-Encoding"), "gzip")
                r.equal("time request: no body", out["bodies"][0], b"")
                r.equal("update body, byte for byte", out["bodies"][1], expected_body(1234567890, version))
                r.check("the service accepts appkey and signature", reqs[1]["check"].get("ok"), reqs[1]["check"])
            r.equal("the version is read from the client", out["cur_version"], version.encode())
            r.equal("packages to fetch: result", (out["result"], out["error"], out["ask_type"]), (True, 0, b"2"))
            r.equal("only the package missing from the ledger", out["packages"],
                    ["https://cdn.example/p/ui_77.zip?x=1"])
            r.equal("last version stored", out["last_version"], b"8.0")

            # The timestamp: the service's value whatever it is, else the local clock.
            for ts in (0, -1, 4102444800, 9223372036854775807):
                out = run({"ts": {"json": {"code": 0, "ts": ts}}, "update": fetch})
                bodies = out["bodies"]
                r.equal("service ts %d is the timestamp sent" % ts,
                        bodies[-1] if bodies else None, expected_body(ts, version))
            time_failures = [
                ("status 500", {"status": 500, "body": '{"code":0,"ts":5}'}),
                ("code 1", {"json": {"code": 1, "ts": 5}}),
                ("no ts", {"json": {"code": 0}}),
                ("a string ts", {"json": {"code": 0, "ts": "5"}}),
                ("a ts past 64 bits", {"body": '{"code":0,"ts":9223372036854775808}'}),
                ("a root array", {"body": "[0,5]"}),
                ("not JSON", {"body": "<html>busy</html>"}),
                # Headers, then a body that never comes: only the time limit ends it.
                ("a stalled answer", {"json": {"code": 0, "ts": 5}, "stall": 120}),
            ]
            for what, failing in time_failures:
                out = run({"ts": failing, "update": fetch})
                posts = [b for q, b in zip(out["requests"], out["bodies"]) if q["path"] == UPDATE_PATH]
                ts = body_timestamp(posts[0]) if posts else None
                low, high = out["local"]
                r.check("time request fails (%s): the local clock is sent" % what,
                        ts is not None and low <= ts <= high, f"timestamp {ts}, clock {low}..{high}")
                if posts:
                    r.equal("time request fails (%s): the update goes on" % what, posts[0], expected_body(ts, version))
                r.equal("time request fails (%s): outcome" % what, (out["result"], out["error"]), (True, 0))

            # Outcomes over the wire.
            out = run({"update": {"status": 500, "body": "down"}})
            r.equal("update request fails: -1", (out["result"], out["error"], out["status"], out["ask_type"]),
                    (False, -1, 4, b"0"))
            out = run({"update": {"body": "<html>gateway</html>"}})
            r.equal("unusable answer: -2", (out["result"], out["error"], out["ask_type"]), (False, -2, b"0"))
            out = run({"update": answer({"ask_type": "1", "ask_tip": 7})})
            r.equal("a number ask_tip: -2", (out["result"], out["error"], out["status"]), (False, -2, 4))
            out = run({"update": answer({"ask_type": "2", "sections": "https://cdn.example/p/core_0a1b.zip"})})
            r.equal("everything recorded: nothing to fetch", (out["result"], out["error"], out["ask_type"]),
                    (False, 0, b"0"))
            out = run({"update": {"gzip": True, "json": {"code": 0, "ts": 1, "data": {"ask_type": "0", "sections": sections}}}})
            r.equal("a gzip answer is read", (out["result"], out["packages"]),
                    (True, ["https://cdn.example/p/ui_77.zip?x=1"]))

            # Text: raw UTF-8 arrives in the ANSI code page, \u escapes as UTF-8.
            notice = "系统维护中，请稍后再试"
            out = run({"update": answer({"ask_type": "1", "ask_tip": notice, "last_version": "版本9"})})
            r.equal("a notice: status 3", (out["result"], out["error"], out["status"], out["ask_type"]),
                    (False, 0, 3, b"1"))
            r.equal("raw UTF-8 notice in code page 936", out["ask_tip"], notice.encode(CODEPAGE))
            r.equal("raw UTF-8 version in code page 936", out["last_version"], "版本9".encode(CODEPAGE))
            escaped = ('{"code":0,"ts":1,"data":{"ask_type":"1",'
                       '"ask_tip":"\\u7cfb\\u7edf\\u7ef4\\u62a4","last_version":"v\\u00e9"}}')
            out = run({"update": {"body": escaped}})
            r.equal("\\u escapes arrive as UTF-8", (out["status"], out["ask_tip"], out["last_version"]),
                    (3, "系统维护".encode("utf-8"), "vé".encode("utf-8")))
        finally:
            probe.close()
    shutil.rmtree(work, ignore_errors=True)
    wt.reset_client_dir()
    r.finish()


if __name__ == "__main__":
    main()
