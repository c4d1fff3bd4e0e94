"""HttpClient under Wine against the test update service.

One probe process runs every transfer of the table below; this script then
checks each result, the files written, and what the service recorded.
"""
import argparse
import base64
import gzip
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

import winetest
from update_service import UpdateService

DEFAULT_USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                      "(KHTML, like Gecko) Chrome/75.0.3770.100 Safari/537.36")
FORM_TYPE = "application/x-www-form-urlencoded"
SKIP = 77

CURLE_OK = 0
CURLE_UNSUPPORTED_PROTOCOL = 1
CURLE_COULDNT_CONNECT = 7
CURLE_WRITE_ERROR = 23
CURLE_ABORTED_BY_CALLBACK = 42
CURLE_OPERATION_TIMEDOUT = 28
CURLE_PEER_FAILED_VERIFICATION = 60
CURLE_SSL_CACERT_BADFILE = 77
# HttpClient's own reasons for stopping a transfer (TransferRefusal).
REFUSED_NONE, REFUSED_PROTOCOL, REFUSED_ANSWER, REFUSED_DOWNLOAD, REFUSED_RECEIVER = range(5)
# The bounds of an answer held in memory.
MAX_ANSWER = 1024 * 1024
MAX_ANSWER_HEADERS = 64 * 1024
GIB = 1024 * 1024 * 1024

# A body cut short: libcurl names it a partial file or a receive error
# depending on how the TLS layer saw the end.
CUT_SHORT = (18, 56)

BIG = os.urandom(3 * 1024 * 1024 + 123)
# Bodies that end on, just before and just after a TLS record (16 KiB of
# plaintext at most) and the client's TLS read buffer (256 KiB): where
# read-ahead could leave the last bytes in OpenSSL while libcurl waits on a
# quiet keep-alive socket.
RECORD, READ_BUFFER = 16 * 1024, 256 * 1024
EDGE_SIZES = (1, RECORD - 1, RECORD, RECORD + 1, READ_BUFFER - 1, READ_BUFFER, READ_BUFFER + 1,
              3 * READ_BUFFER + RECORD + 1)
EDGES = {n: os.urandom(n) for n in EDGE_SIZES}
# Far below the 30 s low-speed limit that a stall would end at.
PROMPT = (0.0, 5.0)
TEXT = b"".join(b"line %05d of a compressible text\r\n" % i for i in range(4000))
PLAIN = b"plain body\x00with a NUL and \xe9\xff bytes"
FINAL = b"the final answer"
LIVE = os.urandom(8 * 1024)
SLOW = b"s" * 20000
CREDENTIALS = {"appkey": "key&=1", "secret": "s\u00e9cret"}
UPDATE_ANSWER = {"code": 0, "ts": 1700000001, "data": {"ask_type": "2", "ask_tip": "",
                                                       "last_version": "2.0", "sections": ""}}

ROUTES = {
    "/g/plain": {"body_hex": PLAIN.hex()},
    "/g/plain-ua": {"body_hex": PLAIN.hex()},
    "/g/gzip": {"body_hex": TEXT.hex(), "gzip": True},
    "/g/gzip-chunked": {"body_hex": TEXT.hex(), "gzip": True, "chunked": True},
    "/g/cert": {"body": "must not arrive"},
    "/r/302-alt": {"redirect": "{alt}/r/final", "status": 302, "body": "moved"},
    "/r/final": {"body_hex": FINAL.hex()},
    "/r/301-404": {"redirect": "{main}/s/404", "status": 301},
    "/r/to-untrusted": {"redirect": "{untrusted}/g/cert"},
    "/r/dl-alt": {"redirect": "{alt}/packages/big.bin", "status": 302},
    "/s/200": {"body": "fine"},
    "/s/204": {"status": 204},
    "/s/206": {"status": 206, "body": "partial"},
    "/s/404": {"status": 404, "body": "missing"},
    "/s/500": {"status": 500, "body": "broken"},
    "/p/echo": {"json": {"code": 0, "echo": True}},
    "/p/empty": {"body": "got it"},
    "/p/302": {"redirect": "{main}/p/after-302", "status": 302, "body": "moved"},
    "/p/after-302": {"json": {"code": 0, "after": 302}},
    "/p/307": {"redirect": "{main}/p/after-307", "status": 307, "body": "moved"},
    "/p/after-307": {"json": {"code": 0, "after": 307}},
    "/p/gzip": {"body_hex": TEXT.hex(), "gzip": True},
    "/t/get-stall": {"body": "x" * 1000, "stall": 60},
    "/t/post-stall": {"body": "x" * 1000, "stall": 60},
    "/t/dl-stall": {"body": "x" * 1000, "stall": 60},
    "/t/dl-trickle": {"body_hex": SLOW.hex(), "trickle": {"bytes": 100, "interval": 1.0}},
    "/t/dl-live": {"body_hex": LIVE.hex(), "trickle": {"bytes": 1024, "interval": 0.125}},
    "/d/chunked": {"file": "big.bin", "chunked": True},
    "/d/no-length": {"file": "big.bin", "no_length": True},
    "/d/drop": {"file": "big.bin", "drop_after": 1024 * 1024},
    "/d/keep-alive": {"file": "big.bin", "keep_open": 60},
    "/g/keep-alive": {"body_hex": PLAIN.hex(), "keep_open": 60},
    **{f"/d/edge-{n}": {"file": f"edge-{n}.bin", "keep_open": 60} for n in EDGE_SIZES},
    **{f"/d/edge-chunked-{n}": {"file": f"edge-{n}.bin", "keep_open": 60, "chunked": True}
       for n in EDGE_SIZES},
    **{f"/d/edge-gzip-{n}": {"file": f"edge-{n}.bin", "keep_open": 60, "gzip": True}
       for n in EDGE_SIZES},
    "/d/404": {"status": 404, "body": "missing"},
    "/d/gzip": {"body_hex": TEXT.hex(), "gzip": True},
    "/d/never": {"body": "never"},
    # Downgrades and protocols.
    "/r/to-plain": {"redirect": "{plain}/r/final", "status": 302},
    "/p/307-plain": {"redirect": "{plain}/p/after-307", "status": 307},
    "/r/dl-plain": {"redirect": "{plain}/packages/big.bin", "status": 302},
    # Answers at and past their bound.
    "/a/exact": {"file": "bound.bin"},
    "/a/over": {"file": "bound-plus-one.bin"},
    "/a/endless": {"endless": True},
    "/a/inflates": {"gzip_zeros": GIB},
    "/a/headers": {"body": "{}", "headers": {"X-Pad-%02d" % i: "h" * 1000 for i in range(70)}},
    # Downloads at and past their limit.
    "/l/announce-stall": {"body": "x" * 1000, "stall": 60, "headers": {"Content-Length": str(10 ** 12)}},
    "/l/chunked": {"file": "big.bin", "chunked": True},
    "/l/inflates": {"gzip_zeros": 64 * 1024 * 1024},
}


def signed_body(codepage, secret, sign_ok=True):
    params = ("appkey=%s&client_id=KbMarovistEdition7&timestamp=1700000000&version=1.0\u00e9"
              % CREDENTIALS["appkey"])
    sign = hashlib.md5((params + secret).encode("utf-8")).hexdigest()
    if not sign_ok:
        sign = sign[::-1]
    return (params + "&sign=" + sign).encode(codepage)


class Table:
    """Cases for the probe, each with what its result must show."""

    def __init__(self):
        self.cases = []
        self.expect = {}

    def add(self, name, op, expect=None, **args):
        self.cases.append(dict(name=name, op=op, **args))
        self.expect[name] = dict(expect or {}, _case=self.cases[-1])


def header(record, name):
    for k, v in record["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def head_bytes(record):
    return base64.b64decode(record["response"]["head_b64"])


def body_bytes(record):
    return base64.b64decode(record["body_b64"])


def check_result(R, name, exp, res):
    """The generic expectations of one case."""
    case = exp["_case"]
    if res is None:
        R.check(name + ": probe produced a result", False)
        return
    if "ok" in exp:
        R.equal(name + ": result", res["ok"], exp["ok"])
    if "code" in exp:
        codes = exp["code"] if isinstance(exp["code"], tuple) else (exp["code"],)
        R.check(name + ": libcurl code", res["last_code"] in codes,
                "got %r, want one of %r" % (res["last_code"], codes))
    if "could_not_connect" in exp:
        R.equal(name + ": no connection at all", res["could_not_connect"], exp["could_not_connect"])
    if "failures" in exp:
        want = [[case["url"], -1.0, -1.0]] * exp["failures"]
        R.equal(name + ": failure reports", res["failures"], want)
    if "response" in exp:
        R.equal(name + ": response", bytes.fromhex(res["response_hex"]), exp["response"])
    if "elapsed" in exp:
        lo, hi = exp["elapsed"]
        secs = res["elapsed_ms"] / 1000.0
        R.check(name + ": ends within its bound", lo <= secs <= hi,
                "took %.1f s, want %.1f..%.1f s" % (secs, lo, hi))
    if "file" in exp or "md5" in exp or "total" in exp:
        with open(exp["_unix_path"], "rb") as f:
            content = f.read()
        if "file" in exp:
            R.check(name + ": file content", content == exp["file"],
                    "got %d bytes %r..., want %d bytes" % (len(content), content[:24],
                                                           len(exp["file"])))
        if exp.get("md5"):
            R.equal(name + ": streamed MD5", res["md5"], hashlib.md5(content).hexdigest())
        if "total" in exp:
            progress = res["progress"]
            totals = {p[0] for p in progress}
            R.check(name + ": progress reported", len(progress) > 0 and res["progress_count"] > 0)
            if exp["total"] == 0:
                R.equal(name + ": totals while no length is known", totals, {0.0})
            else:
                R.check(name + ": totals are 0 or the length", totals <= {0.0, exp["total"]},
                        "got %r" % sorted(totals))
            if progress:
                R.equal(name + ": last progress count", progress[-1][1], float(len(content)))
    if exp.get("no_progress"):
        R.equal(name + ": no progress reports", res["progress"], [])
    if "refusal" in exp:
        R.equal(name + ": the client's reason", res.get("refusal"), exp["refusal"])
    if "response_len" in exp:
        R.equal(name + ": response length", len(res["response_hex"]) // 2, exp["response_len"])
    if "file_at_most" in exp:
        size = os.path.getsize(exp["_unix_path"]) if os.path.exists(exp["_unix_path"]) else 0
        R.check(name + ": bytes written within the limit", size <= exp["file_at_most"],
                "%d bytes, limit %d" % (size, exp["file_at_most"]))
    if "thrown" in exp:
        R.check(name + ": the receiver's exceptions stayed inside", res.get("thrown", 0) >= exp["thrown"],
                "thrown %r" % res.get("thrown"))


def run_probe(probe, cases, work, tag, timeout):
    cases_path = os.path.join(work, tag + "-cases.json")
    results_path = os.path.join(work, tag + "-results.jsonl")
    with open(cases_path, "w") as f:
        json.dump(cases, f)
    if os.path.exists(results_path):
        os.remove(results_path)
    proc = winetest.run(probe, [winetest.to_windows_path(cases_path),
                                winetest.to_windows_path(results_path)], timeout=timeout)
    results = {}
    if os.path.exists(results_path):
        with open(results_path) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    results[r["name"]] = r
    return proc, results


class TinyDisk:
    """A 64 KiB tmpfs that a download fills up; None when mounting is not allowed."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64k,mode=0777", "tmpfs", folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def close(self):
        if self.mounted:
            if subprocess.run(["umount", self.folder], stderr=subprocess.DEVNULL).returncode:
                subprocess.run(["umount", "-l", self.folder], stderr=subprocess.DEVNULL)
            self.mounted = False
        shutil.rmtree(self.folder, ignore_errors=True)


def closed_port():
    """A loopback port nothing listens on: connecting to it is refused."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def silent_port():
    """A loopback port that takes connections and never says a word: the
    TLS handshake waits out the connect limit on a connected socket."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def accept():
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def build_table(svc, work, tiny):
    T = Table()
    main, alt, untrusted, wronghost, plain = (svc.url(n) for n in ("main", "alt", "untrusted",
                                                                   "wronghost", "plain"))
    win = winetest.to_windows_path

    def target(name, old=None):
        path = os.path.join(work, "dl", name)
        if old is not None:
            with open(path, "wb") as f:
                f.write(old)
        return path

    def download(name, url, expect, path=None, **args):
        unix = path or target(name)
        expect = dict(expect, _unix_path=unix)
        T.add(name, "download", expect, url=url, path=win(unix), **args)

    # GET on a fresh client: the body alone, decoded when gzip-encoded.
    T.add("get-fresh", "get", {"ok": True, "code": CURLE_OK, "response": PLAIN, "could_not_connect": False},
          url=main + "/g/plain")
    T.add("get-gzip", "get", {"ok": True, "response": TEXT}, url=main + "/g/gzip",
          form_header=True, user_agent="CorvalindethKbMarovistEdition7 1.0")
    T.add("get-gzip-chunked", "get", {"ok": True, "response": TEXT},
          url=main + "/g/gzip-chunked")
    T.add("get-user-agent", "get", {"ok": True, "response": PLAIN}, url=main + "/g/plain-ua",
          user_agent="")

    # Redirects are followed and judged on the final status.
    T.add("get-redirect-other-port", "get", {"ok": True, "code": CURLE_OK, "response": FINAL},
          url=main + "/r/302-alt")
    T.add("get-redirect-to-404", "get", {"ok": False, "code": CURLE_OK},
          url=main + "/r/301-404")
    download("download-redirect-other-port", main + "/r/dl-alt",
             {"ok": True, "failures": 0, "file": BIG, "md5": True})

    # Every final status but 200 fails, other 2xx codes included.
    for status in (200, 204, 206, 404, 500):
        good = status == 200
        url = main + "/s/%d" % status
        T.add("get-status-%d" % status, "get", {"ok": good, "code": CURLE_OK}, url=url)
        T.add("post-status-%d" % status, "post", {"ok": good, "code": CURLE_OK}, url=url,
              data="a=1")
        download("download-status-%d" % status, url,
                 {"ok": good, "code": CURLE_OK, "failures": 0 if good else 1})

    # POST: the header size covers every header block, the body follows them.
    T.add("post-form", "post", {"ok": True}, url=main + "/p/echo",
          data_hex=b"appkey=k&version=1.0\xe9".hex(), form_header=True)
    T.add("post-empty", "post", {"ok": True}, url=main + "/p/empty", data="")
    T.add("post-no-header-size", "post", {"ok": True}, url=main + "/s/200", data="x=1",
          header_size=False)
    T.add("post-redirect-302", "post", {"ok": True}, url=main + "/p/302", data="a=1&b=2")
    T.add("post-redirect-307", "post", {"ok": True}, url=main + "/p/307", data="a=1&b=2")
    T.add("post-gzip", "post", {"ok": True}, url=main + "/p/gzip", data="z=1")

    # The service's own signature check, driven by the real client.
    T.add("service-signed", "post", {"ok": True}, url=main + "/client_api/v1/update",
          data_hex=signed_body("cp1252", CREDENTIALS["secret"]).hex(), form_header=True)
    T.add("service-bad-sign", "post", {"ok": True}, url=main + "/client_api/v1/update",
          data_hex=signed_body("cp1252", CREDENTIALS["secret"], sign_ok=False).hex())
    T.add("service-ts", "get", {"ok": True}, url=main + "/client_api/v1/ts")

    # Downloads.
    download("download-package", main + "/packages/big.bin",
             {"ok": True, "code": CURLE_OK, "failures": 0, "file": BIG, "md5": True,
              "total": float(len(BIG))})
    download("download-replaces-on-success", main + "/packages/text.bin",
             {"ok": True, "file": TEXT, "md5": True},
             path=target("replace-ok.bin", old=b"OLD" * 100000))
    download("download-replaces-on-failure", main + "/d/404",
             {"ok": False, "failures": 1, "file": b"missing"},
             path=target("replace-fail.bin", old=b"OLD" * 100000))
    download("download-uncreatable", main + "/d/never",
             {"ok": False, "failures": 1, "no_progress": True},
             path=os.path.join(work, "no-such-folder", "x.bin"))
    download("download-chunked", main + "/d/chunked",
             {"ok": True, "failures": 0, "file": BIG, "md5": True, "total": 0})
    download("download-no-length", main + "/d/no-length",
             {"ok": True, "failures": 0, "file": BIG, "md5": True, "total": 0})
    # A server that keeps the connection open: the transfer ends with the body.
    download("download-keep-alive", main + "/d/keep-alive",
             {"ok": True, "failures": 0, "file": BIG, "md5": True, "elapsed": (0.0, 10.0)})
    T.add("get-keep-alive", "get", {"ok": True, "response": PLAIN, "elapsed": (0.0, 10.0)},
          url=main + "/g/keep-alive")
    # The same at every edge, with a length, chunked and gzip-encoded: each
    # ends promptly with exactly the bytes sent.
    for n in EDGE_SIZES:
        for kind in ("", "chunked-", "gzip-"):
            download(f"download-edge-{kind}{n}", main + f"/d/edge-{kind}{n}",
                     {"ok": True, "failures": 0, "file": EDGES[n], "md5": True, "elapsed": PROMPT})
    download("download-gzip", main + "/d/gzip",
             {"ok": True, "failures": 0, "file": TEXT, "md5": True})
    download("download-dropped", main + "/d/drop",
             {"ok": False, "code": CUT_SHORT, "failures": 1, "md5": True, "could_not_connect": False})
    if tiny.mounted:
        download("download-disk-full", main + "/packages/big.bin",
                 {"ok": False, "code": CURLE_WRITE_ERROR, "failures": 1, "md5": True},
                 path=os.path.join(tiny.folder, "big.bin"))

    # Bounded transfers: a stall after the headers and a trickle below the limit.
    T.add("get-stall-timeout", "get",
          {"ok": False, "code": CURLE_OPERATION_TIMEDOUT, "elapsed": (1.8, 8.0), "could_not_connect": False},
          url=main + "/t/get-stall", timeout=2, connect_timeout=2)
    # Nothing listening: no connection at all, told apart from a peer that
    # connected and then failed (above, and a cut-short download below).
    T.add("get-refused", "get",
          {"ok": False, "code": CURLE_COULDNT_CONNECT, "could_not_connect": True, "elapsed": PROMPT},
          url="https://localhost:%d/x/refused" % closed_port(), connect_timeout_ms=2000)
    # A peer that takes the connection and never answers the handshake: it
    # was reached, though the connect limit ends the transfer.
    T.add("get-handshake-silent", "get",
          {"ok": False, "code": CURLE_OPERATION_TIMEDOUT, "could_not_connect": False, "elapsed": (1.0, 6.0)},
          url="https://127.0.0.1:%d/x/silent" % silent_port(), connect_timeout_ms=1500)
    T.add("post-stall-timeout", "post",
          {"ok": False, "code": CURLE_OPERATION_TIMEDOUT, "elapsed": (1.8, 8.0)},
          url=main + "/t/post-stall", data="a=1", timeout=2, connect_timeout=2)
    download("download-stall-low-speed", main + "/t/dl-stall",
             {"ok": False, "code": CURLE_OPERATION_TIMEDOUT, "failures": 1,
              "elapsed": (1.8, 8.0)}, low_speed=[1024, 2], connect_timeout=2)
    download("download-trickle-low-speed", main + "/t/dl-trickle",
             {"ok": False, "code": CURLE_OPERATION_TIMEDOUT, "failures": 1,
              "elapsed": (1.8, 8.0)}, low_speed=[1024, 2], connect_timeout=2)
    download("download-slow-but-live", main + "/t/dl-live",
             {"ok": True, "failures": 0, "file": LIVE, "md5": True}, low_speed=[1024, 2])

    # Certificates the client must refuse, and a bundle that went missing.
    cert = {"ok": False, "code": CURLE_PEER_FAILED_VERIFICATION}
    T.add("get-unknown-authority", "get", cert, url=untrusted + "/g/cert")
    T.add("get-wrong-host", "get", cert, url=wronghost + "/g/cert")
    T.add("post-wrong-host", "post", cert, url=wronghost + "/g/cert", data="a=1")
    T.add("get-redirect-to-unknown-authority", "get", cert, url=main + "/r/to-untrusted")
    download("download-unknown-authority", untrusted + "/g/cert", dict(cert, failures=1))

    # An https request stays https, redirects included; plain http may go on
    # to https. Refused protocols make no connection at all.
    refused = {"ok": False, "code": CURLE_UNSUPPORTED_PROTOCOL, "refusal": REFUSED_PROTOCOL}
    T.add("get-redirect-to-plain", "get", refused, url=main + "/r/to-plain")
    T.add("post-307-to-plain", "post", refused, url=main + "/p/307-plain", data="a=1&b=2")
    download("download-302-to-plain", main + "/r/dl-plain", dict(refused, failures=1))
    T.add("get-other-protocol", "get", refused, url="file:///C:/windows/win.ini")
    T.add("get-plain", "get", {"ok": True, "response": PLAIN, "refusal": REFUSED_NONE},
          url=plain + "/g/plain")
    download("download-plain-to-https", plain + "/r/dl-alt",
             {"ok": True, "failures": 0, "file": BIG, "md5": True})

    # Answers kept in memory: 1 MiB after decoding, however the server sends it.
    too_big = {"ok": False, "code": CURLE_WRITE_ERROR, "refusal": REFUSED_ANSWER, "elapsed": (0.0, 8.0)}
    T.add("get-answer-at-bound", "get", {"ok": True, "response_len": MAX_ANSWER}, url=main + "/a/exact")
    T.add("get-answer-over-bound", "get", too_big, url=main + "/a/over")
    T.add("get-answer-endless", "get", too_big, url=main + "/a/endless", timeout=10)
    T.add("get-answer-inflates", "get", too_big, url=main + "/a/inflates", timeout=10)
    T.add("post-answer-at-bound", "post", {"ok": True}, url=main + "/a/exact", data="a=1")
    T.add("post-answer-over-bound", "post", too_big, url=main + "/a/over", data="a=1")
    T.add("post-answer-endless", "post", too_big, url=main + "/a/endless", data="a=1", timeout=10)
    T.add("post-answer-inflates", "post", too_big, url=main + "/a/inflates", data="a=1", timeout=10)
    T.add("post-answer-headers", "post", dict(too_big), url=main + "/a/headers", data="a=1")

    # Downloads: the limit holds for the announced length (at once, before
    # any body byte is written) and for the bytes received.
    over = {"ok": False, "failures": 1, "refusal": REFUSED_DOWNLOAD}
    download("download-at-limit", main + "/packages/big.bin",
             {"ok": True, "failures": 0, "file": BIG, "md5": True}, download_limit=len(BIG))
    download("download-announced-over-limit", main + "/packages/big.bin",
             dict(over, code=(CURLE_WRITE_ERROR, CURLE_ABORTED_BY_CALLBACK), file=b""),
             download_limit=len(BIG) - 1)
    download("download-announced-then-stall", main + "/l/announce-stall",
             dict(over, code=CURLE_ABORTED_BY_CALLBACK, elapsed=(0.0, 5.0), file=b""),
             download_limit=10 ** 6)
    download("download-received-over-limit", main + "/l/chunked",
             dict(over, code=CURLE_WRITE_ERROR, file_at_most=len(BIG) - 1), download_limit=len(BIG) - 1)
    download("download-inflates-over-limit", main + "/l/inflates",
             dict(over, code=CURLE_WRITE_ERROR, file_at_most=1024 * 1024), download_limit=1024 * 1024)

    # A receiver of reports that throws: the transfer fails, nothing escapes.
    download("download-receiver-throws", main + "/packages/big.bin",
             {"ok": False, "code": CURLE_ABORTED_BY_CALLBACK, "refusal": REFUSED_RECEIVER, "thrown": 2},
             throw_from=2)
    return T


def check_records(R, svc, results):
    """What the service saw."""
    def one(path, listener="main"):
        got = svc.requests(path, listener)
        R.equal("record: one request for " + path, len(got), 1)
        return got[0] if got else None

    def response_of(name):
        r = results.get(name)
        return bytes.fromhex(r["response_hex"]) if r else b""

    r = one("/g/plain")
    if r:
        R.equal("fresh client: default user agent", header(r, "User-Agent"), DEFAULT_USER_AGENT)
        R.equal("fresh client: gzip offered", header(r, "Accept-Encoding"), "gzip")
        R.equal("fresh client: no form header", header(r, "Content-Type"), None)
    r = one("/g/plain-ua")
    if r:
        R.equal("empty user agent keeps the default", header(r, "User-Agent"),
                DEFAULT_USER_AGENT)
    r = one("/g/gzip")
    if r:
        R.equal("GET carries the form header when set", header(r, "Content-Type"), FORM_TYPE)
        R.equal("GET user agent as set", header(r, "User-Agent"),
                "CorvalindethKbMarovistEdition7 1.0")
    r = one("/r/final", "alt")
    R.check("redirect followed to the other port", r is not None)

    r = one("/p/echo")
    if r:
        R.equal("POST method", r["method"], "POST")
        R.equal("POST body bytes as given", body_bytes(r), b"appkey=k&version=1.0\xe9")
        R.equal("POST form header", header(r, "Content-Type"), FORM_TYPE)
        res = results.get("post-form")
        if res:
            head = head_bytes(r)
            R.equal("POST header size is the header block", res.get("header_size"), len(head))
            R.equal("POST response is headers then body", response_of("post-form"),
                    head + json.dumps({"code": 0, "echo": True}).encode())
    r = one("/p/empty")
    if r:
        R.equal("empty POST: method", r["method"], "POST")
        R.equal("empty POST: zero-length body", (r["body_len"], header(r, "Content-Length")),
                (0, "0"))
    for code, second_method, second_body in ((302, "GET", b""), (307, "POST", b"a=1&b=2")):
        first, second = one("/p/%d" % code), one("/p/after-%d" % code)
        res = results.get("post-redirect-%d" % code)
        if first and second and res:
            R.equal("POST via %d: request after the redirect" % code,
                    (second["method"], body_bytes(second)), (second_method, second_body))
            heads = head_bytes(first) + head_bytes(second)
            R.equal("POST via %d: header size covers both header blocks" % code,
                    res.get("header_size"), len(heads))
            R.equal("POST via %d: response starts with the redirect's headers" % code,
                    response_of("post-redirect-%d" % code),
                    heads + json.dumps({"code": 0, "after": code}).encode())
    r = one("/p/gzip")
    res = results.get("post-gzip")
    if r and res:
        R.equal("POST gzip: body after the headers arrives decoded",
                response_of("post-gzip")[res.get("header_size", 0):], TEXT)

    signed = [x for x in svc.requests("/client_api/v1/update")]
    R.equal("service: signature checks", [x["check"]["ok"] for x in signed], [True, False])
    if signed:
        R.equal("service: version read in the client's code page",
                signed[0]["check"].get("version"), "1.0\u00e9")
    answer = response_of("service-signed")
    R.check("service: signed request gets the update answer",
            answer.endswith(json.dumps(UPDATE_ANSWER).encode()), repr(answer[-120:]))
    R.check("service: bad signature gets the rejection",
            b'"code": 1001' in response_of("service-bad-sign"))
    ts = json.loads(response_of("service-ts") or b"{}")
    asked = svc.requests("/client_api/v1/ts")
    R.check("service: server time", ts.get("code") == 0 and len(asked) == 1
            and abs(ts.get("ts", 0) - asked[0]["time"]) < 2, repr(ts))

    R.equal("uncreatable target: no request made", svc.requests("/d/never"), [])
    plain = [(x["kind"], x.get("path")) for x in svc.records() if x["listener"] == "plain"]
    R.equal("plain http: only the plain requests reached it, no refused redirect",
            sorted(p for k, p in plain if k == "request"), ["/g/plain", "/r/dl-alt"])
    R.equal("plain http: one connection per plain request", len(plain), 4)
    res = results.get("post-answer-at-bound")
    if res:
        R.equal("POST answer at its bound: the whole body after the headers",
                len(response_of("post-answer-at-bound")) - res.get("header_size", 0), MAX_ANSWER)
    R.equal("refused peers: no request answered",
            svc.requests(listener="untrusted") + svc.requests(listener="wronghost"), [])
    refused = [x for x in svc.records() if x["kind"] != "request"]
    R.check("unknown authority: handshake refused by the client",
            any(x["listener"] == "untrusted" and x["kind"] == "tls_error" for x in refused))
    R.check("wrong host: connection closed without a request",
            any(x["listener"] == "wronghost" for x in refused))


def missing_bundle_cases(ca_beside, main_url):
    """With the trust bundle gone the client refuses the peer, never goes unchecked."""
    away = ca_beside + ".away"
    return [
        {"name": "hide", "op": "move_file", "from": winetest.to_windows_path(ca_beside),
         "to": winetest.to_windows_path(away)},
        {"name": "without-bundle", "op": "get", "url": main_url + "/s/200"},
        {"name": "restore", "op": "move_file", "from": winetest.to_windows_path(away),
         "to": winetest.to_windows_path(ca_beside)},
        {"name": "with-bundle", "op": "get", "url": main_url + "/s/200"},
    ]


def check_unicode_folder(R, probe, ca_file, ca_name, work, main_url):
    """The trust bundle is found beside an executable in a non-ASCII folder."""
    folder = os.path.join(work, "Z\u00fcrich-\u6d4b\u8bd5")
    os.makedirs(folder)
    copy = os.path.join(folder, os.path.basename(probe))
    shutil.copyfile(probe, copy)
    shutil.copyfile(ca_file, os.path.join(folder, ca_name))
    proc, results = run_probe(copy, [{"name": "get", "op": "get", "url": main_url + "/s/200"}],
                              work, "unicode", timeout=60)
    res = results.get("get")
    R.check("bundle beside an executable in a non-ASCII folder",
            res is not None and res["ok"], repr(res))


def check_assertions(R, probe, work, main_url):
    for op, text in (("post_null", "lpData != NULL"), ("get_null", "lpUrl != NULL")):
        proc, results = run_probe(probe, [{"name": op, "op": op, "url": main_url + "/s/200"}],
                                  work, op, timeout=60)
        err = proc.stderr.decode("latin-1")
        R.check(op + ": stops at the assertion", proc.returncode != 0 and not results,
                "exit %d, results %r" % (proc.returncode, results))
        R.check(op + ": assertion text", text in err and "HttpClient" in err, repr(err[-300:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--ca-file-name", default="autoupdate-ca.pem")
    args = ap.parse_args()
    # The trust bundle and the work folder go beside the probe: a copy of
    # the test's own, since other tests run the same probe at the same time.
    args.probe = winetest.own_copy(args.probe)
    if not args.ca_file_name:
        print("skipped: this build trusts the Windows certificate store, not a test bundle")
        sys.exit(SKIP)

    work = os.path.join(os.path.dirname(os.path.abspath(args.probe)), "http-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "dl"))
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    bound = os.urandom(1024 * 1024)
    for name, data in (("big.bin", BIG), ("text.bin", TEXT), ("bound.bin", bound),
                       ("bound-plus-one.bin", bound + b"+"),
                       *((f"edge-{n}.bin", EDGES[n]) for n in EDGE_SIZES)):
        with open(os.path.join(packages, name), "wb") as f:
            f.write(data)

    R = winetest.Results()
    scenario = {"credentials": CREDENTIALS, "update": {"json": UPDATE_ANSWER}, "routes": ROUTES}
    tiny = TinyDisk(os.path.join(work, "tiny"))
    svc = UpdateService(scenario=scenario, certs_dir=os.path.join(work, "certs"),
                        record_path=os.path.join(work, "record.jsonl"), packages_dir=packages,
                        time_limit=110)
    try:
        svc.start()
        ca_beside = os.path.join(os.path.dirname(os.path.abspath(args.probe)), args.ca_file_name)
        shutil.copyfile(svc.ca_file, ca_beside)

        T = build_table(svc, work, tiny)
        cases = T.cases + missing_bundle_cases(ca_beside, svc.url())
        started = time.monotonic()
        proc, results = run_probe(args.probe, cases, work, "main", timeout=100)
        print("probe ran %d transfers in %.1f s (exit %d)"
              % (len(results), time.monotonic() - started, proc.returncode))
        if proc.returncode != 0:
            sys.stdout.write(proc.stderr.decode("latin-1")[-2000:])
        for name, exp in T.expect.items():
            check_result(R, name, exp, results.get(name))
        if not tiny.mounted:
            print("[ SKIP ] download-disk-full: no permission to mount a small file system")
        check_records(R, svc, results)
        without, with_ = results.get("without-bundle"), results.get("with-bundle")
        R.check("missing trust bundle: peer refused",
                without is not None and not without["ok"]
                and without["last_code"] == CURLE_SSL_CACERT_BADFILE, repr(without))
        R.check("restored trust bundle: peer accepted", with_ is not None and with_["ok"],
                repr(with_))
        check_unicode_folder(R, args.probe, svc.ca_file, args.ca_file_name, work, svc.url())
        check_assertions(R, args.probe, work, svc.url())
    finally:
        svc.stop()
        tiny.close()
    R.finish()


if __name__ == "__main__":
    main()
