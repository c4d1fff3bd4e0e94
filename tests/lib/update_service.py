"""The test update service: HTTPS on loopback with run-time test certificates.

It answers GET /client_api/v1/ts and POST /client_api/v1/update, checks the
update request's appkey and signature, serves package archives from a folder,
fails on request in the ways a real line or server fails, and records every
request as one JSON line. docs/test-service.md describes the scenario format.

In a driver script:
    with UpdateService(scenario={...}, record_path="r.jsonl") as svc:
        svc.url("main")      # https://localhost:PORT
        svc.requests()       # the records so far
As a command:
    python3 tests/lib/update_service.py --port 18443 --scenario s.json --record r.jsonl
"""
import argparse
import base64
import contextlib
import gzip
import hashlib
import http.server
import json
import os
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib
from email.utils import formatdate

import testcerts

API_TS = "/client_api/v1/ts"
API_UPDATE = "/client_api/v1/update"
PACKAGES_PREFIX = "/packages/"
HOST = "localhost"
BIND_ADDRESS = "127.0.0.1"

# Listener name -> certificate it presents. "alt" is a second ordinary port
# (redirects to another port); "untrusted" and "wronghost" must be refused by
# the updater; "plain" speaks plain HTTP (no certificate) and records every
# connection, so a test can show that nothing reached it.
LISTENERS = {"main": "server", "alt": "server", "untrusted": "untrusted",
             "wronghost": "wronghost", "plain": None}

DEFAULT_TIME_LIMIT = 600.0
# No single fault keeps a connection longer than this, whatever the scenario says.
MAX_FAULT_SECONDS = 300.0
HANDSHAKE_SECONDS = 10.0
IO_SECONDS = 60.0
FILE_PIECE = 256 * 1024
# The zeros of a "gzip_zeros" answer are compressed one piece at a time, each
# piece ending in a full flush so that its compressed form repeats verbatim.
ZEROS_PIECE = 1024 * 1024

DEFAULT_TS = {"json": {"code": 0, "ts": "{now}"}}
DEFAULT_UPDATE = {"json": {"code": 0, "ts": "{now}", "data": {
    "ask_type": "0", "ask_tip": "", "last_version": "", "sections": ""}}}
DEFAULT_REJECTED = {"json": {"code": 1001, "ts": "{now}", "msg": "invalid appkey or sign"}}

REASONS = {200: "OK", 204: "No Content", 206: "Partial Content", 301: "Moved Permanently",
           302: "Found", 303: "See Other", 307: "Temporary Redirect",
           308: "Permanent Redirect", 400: "Bad Request", 403: "Forbidden",
           404: "Not Found", 416: "Range Not Satisfiable", 500: "Internal Server Error",
           503: "Service Unavailable"}


def check_update_body(body, credentials, codepage):
    """Splits an update request body and checks its appkey and signature:
    sign = MD5(UTF-8 of the parameter text + signing secret), where the
    parameter text is everything before the last "&sign=" and the body is in
    the client's ANSI code page."""
    result = {"ok": False}
    cut = body.rfind(b"&sign=")
    if cut < 0:
        result["reason"] = "no sign parameter"
        return result
    sign = body[cut + len(b"&sign="):].decode("latin-1")
    try:
        params = body[:cut].decode(codepage)
    except UnicodeDecodeError:
        result["reason"] = "parameter text is not in code page " + codepage
        return result
    result.update(_split_params(params, (credentials or {}).get("appkey")))
    result["sign"] = sign
    if credentials is None:
        # No credentials in the scenario: everything is accepted.
        result["ok"] = True
        return result
    secret = credentials.get("secret", "")
    expected = hashlib.md5((params + secret).encode("utf-8")).hexdigest()
    result["expected_sign"] = expected
    result["appkey_ok"] = result.get("appkey") == credentials.get("appkey", "")
    result["sign_ok"] = sign == expected
    result["ok"] = result["appkey_ok"] and result["sign_ok"]
    return result


def _split_params(params, known_appkey):
    """appkey, client_id, timestamp and version from the parameter text. The
    values are not escaped, so the names are searched in their fixed order;
    a known appkey is matched whole first since it may hold "&" or "="."""
    names = ["&client_id=", "&timestamp=", "&version="]
    if not params.startswith("appkey="):
        return {"reason": "parameter text does not start with appkey="}
    out = {}
    rest = params[len("appkey="):]
    if known_appkey is not None and rest.startswith(known_appkey + names[0]):
        out["appkey"], rest = known_appkey, rest[len(known_appkey):]
    else:
        at = rest.find(names[0])
        if at < 0:
            out["appkey"] = rest
            return out
        out["appkey"], rest = rest[:at], rest[at:]
    keys = ["client_id", "timestamp", "version"]
    for i, name in enumerate(names):
        if not rest.startswith(name):
            break
        rest = rest[len(name):]
        nxt = rest.find(names[i + 1]) if i + 1 < len(names) else -1
        if nxt < 0:
            out[keys[i]] = rest
            break
        out[keys[i]], rest = rest[:nxt], rest[nxt:]
    return out


def _read_request_body(handler):
    length = handler.headers.get("Content-Length")
    if length is not None:
        return handler.rfile.read(int(length))
    if "chunked" in handler.headers.get("Transfer-Encoding", "").lower():
        parts = []
        while True:
            size = int(handler.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return b"".join(parts)
            parts.append(handler.rfile.read(size))
            handler.rfile.readline()
    return b""


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "autoupdate-test-service"

    def do_GET(self):
        self.server.service._handle(self)

    do_POST = do_PUT = do_DELETE = do_HEAD = do_GET

    def log_message(self, fmt, *args):
        if self.server.service.verbose:
            sys.stderr.write("[service] %s %s\n" % (self.server.listener, fmt % args))


class _TlsServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, service, listener, context, address=BIND_ADDRESS):
        self.service = service
        self.listener = listener
        self.context = context
        super().__init__((address, port), _Handler)

    def finish_request(self, request, client_address):
        if self.context is None:
            # Plain HTTP: every connection is recorded, a request or not.
            self.service._record({"kind": "connection", "listener": self.listener})
            request.settimeout(IO_SECONDS)
            try:
                self.RequestHandlerClass(request, client_address, self)
            except OSError:
                pass  # the client went away
            return
        # The handshake runs on the connection's own thread, so a client that
        # never completes it holds nobody else up.
        request.settimeout(HANDSHAKE_SECONDS)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.service._record({"kind": "tls_error", "listener": self.listener,
                                  "error": str(e)})
            return
        tls.settimeout(IO_SECONDS)
        handler = None
        try:
            handler = self.RequestHandlerClass(tls, client_address, self)
        except OSError:
            pass  # the client went away
        finally:
            if handler is None or not getattr(handler, "served", False):
                # A client that rejects the server after the handshake (its
                # host name check) closes without sending a request.
                self.service._record({"kind": "no_request", "listener": self.listener})
            try:
                tls.close()
            except OSError:
                pass


class UpdateService:
    """The service; start() and stop() (or a with block) in a driver script."""

    def __init__(self, scenario=None, certs_dir=None, record_path=None, port=0,
                 packages_dir=None, time_limit=DEFAULT_TIME_LIMIT, ports=None, verbose=False,
                 certificates=None, netns=None, links=None):
        """certificates: listener -> the certificate it presents
        ({"main": "untrusted"} makes the service's own port present the rogue
        one); netns: the network namespace (a path) the listeners are made in,
        default the caller's; links: further HTTPS listeners by name, each
        {"address", "port", "netns", "cert": (pem, key)}, whose origin a
        scenario names as {name} (see tests/lib/linkemu.py)."""
        self.certs = testcerts.ensure_certs(certs_dir)
        self.listener_certs = dict(LISTENERS, **(certificates or {}))
        self.ca_file = self.certs["ca.pem"]
        self.record_path = record_path
        self.packages_dir = packages_dir
        self.time_limit = time_limit
        self.verbose = verbose
        self.ports = {name: 0 for name in LISTENERS}
        self.ports.update(ports or {})
        self.ports["main"] = port
        self.netns = netns
        self.links = dict(links or {})
        for name, link in self.links.items():
            self.ports[name] = link.get("port", 0)
        self._scenario_path = None
        self._scenario_mtime = None
        self._scenario = {}
        self._counters = {}
        self._served = {}
        self._served_files = {}
        self._active = {}
        self._records = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._stop_lock = threading.Lock()
        self._servers = {}
        self._threads = []
        self.set_scenario(scenario or {})

    # ---------------------------------------------------------------- control
    def start(self):
        if self.record_path:
            open(self.record_path, "w").close()
        for name, cert in self.listener_certs.items():
            ctx = None
            if cert:
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(self.certs[cert + ".pem"], self.certs[cert + ".key"])
            with _netns(self.netns):
                server = _TlsServer(self.ports[name], self, name, ctx)
            self.ports[name] = server.server_address[1]
            self._servers[name] = server
        for name, link in self.links.items():
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(*link["cert"])
            with _netns(link.get("netns")):
                server = _TlsServer(self.ports[name], self, name, ctx, link["address"])
            self.ports[name] = server.server_address[1]
            self._servers[name] = server
        for server in self._servers.values():
            t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                                 daemon=True)
            t.start()
            self._threads.append(t)
        if self.time_limit:
            t = threading.Thread(target=self._expire, daemon=True)
            t.start()
        return self

    def _expire(self):
        if not self._stop.wait(self.time_limit):
            self.stop()

    def stop(self):
        self._stop.set()
        with self._stop_lock:
            servers, self._servers = self._servers, {}
            for server in servers.values():
                server.shutdown()
                server.server_close()

    def stopped(self):
        return self._stop.is_set()

    def wait(self, seconds=None):
        """Blocks until the service stops (time limit or stop()); True if it did."""
        return self._stop.wait(seconds)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def url(self, listener="main"):
        return self._placeholders()[listener]

    def set_scenario(self, scenario):
        """A dict, or the path of a JSON file (read again whenever it changes)."""
        with self._lock:
            if isinstance(scenario, (str, os.PathLike)):
                self._scenario_path = os.path.abspath(scenario)
                self._scenario_mtime = None
                self._reload_locked()
            else:
                self._scenario_path = None
                self._scenario = scenario
                self._counters = {}

    def requests(self, path=None, listener=None):
        """Records of the requests answered so far (TLS failures left out)."""
        with self._lock:
            out = [r for r in self._records if r["kind"] == "request"]
        return [r for r in out if (path is None or r["path"].split("?")[0] == path)
                and (listener is None or r["listener"] == listener)]

    def records(self):
        with self._lock:
            return list(self._records)

    def bytes_served(self, path=None):
        """Body bytes written so far for a request path (without its query),
        or for every path; counted as they leave, faults included."""
        with self._lock:
            if path is None:
                return sum(self._served.values())
            return self._served.get(path, 0)

    def bytes_served_file(self, name):
        """Body bytes written so far from the package file of that name,
        whatever path served it."""
        with self._lock:
            return self._served_files.get(name, 0)

    def _count_served(self, path, n, file_name=None):
        with self._lock:
            self._served[path] = self._served.get(path, 0) + n
            if file_name:
                self._served_files[file_name] = self._served_files.get(file_name, 0) + n

    # ---------------------------------------------------------------- scenario
    def _reload_locked(self):
        if not self._scenario_path:
            return
        try:
            mtime = os.stat(self._scenario_path).st_mtime_ns
        except OSError:
            return
        if mtime == self._scenario_mtime:
            return
        with open(self._scenario_path, encoding="utf-8") as f:
            self._scenario = json.load(f)
        self._scenario_mtime = mtime
        self._counters = {}

    def _packages_folder(self, scenario):
        folder = scenario.get("packages_dir") or self.packages_dir
        if folder and self._scenario_path and not os.path.isabs(folder):
            folder = os.path.join(os.path.dirname(self._scenario_path), folder)
        return folder

    def _placeholders(self):
        values = {}
        for name, port in self.ports.items():
            if name in self.links:
                values[name] = "https://%s:%d" % (self.links[name]["address"], port)
            else:
                values[name] = "%s://%s:%d" % (_scheme(name), HOST, port)
            values[name + "_port"] = str(port)
        return values

    def _expand(self, value, values):
        if isinstance(value, str):
            if value == "{now}":
                return int(time.time())
            for key, text in values.items():
                value = value.replace("{" + key + "}", text)
            return value
        if isinstance(value, dict):
            return {k: self._expand(v, values) for k, v in value.items()}
        if isinstance(value, list):
            return [self._expand(v, values) for v in value]
        return value

    def _choose(self, scenario, method, path, body, record):
        """The response answer for one request; also fills the record's check."""
        if path == API_UPDATE and method == "POST":
            check = check_update_body(body, scenario.get("credentials"),
                                      scenario.get("body_codepage", "cp1252"))
            record["check"] = check
        routes = scenario.get("routes", {})
        if path in routes:
            answer = routes[path]
            if isinstance(answer, list):
                n = self._counters.get(path, 0)
                self._counters[path] = n + 1
                answer = answer[min(n, len(answer) - 1)]
            return answer
        if path == API_TS and method == "GET":
            return scenario.get("ts", DEFAULT_TS)
        if path == API_UPDATE and method == "POST":
            if record["check"]["ok"]:
                return scenario.get("update", DEFAULT_UPDATE)
            return scenario.get("rejected", DEFAULT_REJECTED)
        if path.startswith(PACKAGES_PREFIX) and method in ("GET", "HEAD"):
            return {"file": path[len(PACKAGES_PREFIX):]}
        return {"status": 404, "body": "not found"}

    # ---------------------------------------------------------------- requests
    def _record(self, entry):
        entry["time"] = time.time()
        with self._lock:
            entry["seq"] = len(self._records)
            self._records.append(entry)
            if self.record_path:
                with open(self.record_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def _handle(self, handler):
        handler.close_connection = True
        handler.served = True
        body = _read_request_body(handler)
        path = handler.path.split("?")[0]
        record = {"kind": "request", "listener": handler.server.listener,
                  "peer": "%s:%d" % handler.client_address[:2],
                  "method": handler.command, "path": handler.path,
                  "headers": [[k, v] for k, v in handler.headers.items()],
                  "body_len": len(body), "body_b64": base64.b64encode(body).decode("ascii")}
        with self._lock:
            self._reload_locked()
            scenario = self._scenario
            answer = self._choose(scenario, handler.command, path, body, record)
        answer = self._expand(answer, self._placeholders())
        # "concurrent": at most that many answers to this path at once; the
        # ones over it get "over" (503 by default), as a service that refuses
        # further connections does.
        limit = answer.get("concurrent")
        counted = False
        with self._lock:
            if limit is not None:
                if self._active.get(path, 0) >= int(limit):
                    answer = answer.get("over") or {"status": 503, "body": "busy"}
                    record["over_limit"] = True
                else:
                    self._active[path] = self._active.get(path, 0) + 1
                    counted = True
        try:
            _Responder(self, handler, answer, self._packages_folder(scenario), record).send()
        finally:
            if counted:
                with self._lock:
                    self._active[path] -= 1

    def _pause(self, seconds):
        """Waits, bounded, unless the service stops; False when it stopped."""
        return not self._stop.wait(min(max(float(seconds), 0.0), MAX_FAULT_SECONDS))


def _netns(path):
    """The block runs with the calling thread in that network namespace
    (None: where it is)."""
    if not path:
        return contextlib.nullcontext()
    import linkemu
    return linkemu.in_netns(path)


def _scheme(listener):
    return "https" if LISTENERS[listener] else "http"


_zeros_gzip_cache = {}
_zeros_gzip_lock = threading.Lock()


def zeros_gzip(count):
    """A gzip stream that inflates to count zero bytes, made without
    compressing them all: every ZEROS_PIECE of zeros compresses to the same
    bytes after a full flush, so one piece is compressed and repeated."""
    with _zeros_gzip_lock:
        if count in _zeros_gzip_cache:
            return _zeros_gzip_cache[count]
        pieces, rest = divmod(count, ZEROS_PIECE)
        piece = bytes(ZEROS_PIECE)
        c = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
        first = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH) if pieces else b""
        again = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH) if pieces > 1 else b""
        crc = 0
        for _ in range(pieces):
            crc = zlib.crc32(piece, crc)
        crc = zlib.crc32(bytes(rest), crc)
        tail = c.compress(bytes(rest)) + c.flush(zlib.Z_FINISH)
        header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"
        trailer = struct.pack("<II", crc & 0xFFFFFFFF, count & 0xFFFFFFFF)
        data = header + first + again * max(pieces - 1, 0) + tail + trailer
        _zeros_gzip_cache[count] = data
        return data


class _Responder:
    """Writes one response as its answer says, faults included."""

    def __init__(self, service, handler, answer, packages, record):
        self.service = service
        self.handler = handler
        self.answer = answer
        self.packages = packages
        self.record = record
        self.offset = 0  # where a file's body starts (a range)
        self.path = handler.path.split("?")[0]
        self.file_name = None  # the package file a body comes from

    def _body(self):
        """(bytes or None, file path or None, content type)."""
        answer = self.answer
        if "json" in answer:
            text = json.dumps(answer["json"], ensure_ascii=False)
            return text.encode("utf-8"), None, "application/json; charset=utf-8"
        if "body" in answer:
            return answer["body"].encode("utf-8"), None, "text/plain; charset=utf-8"
        if "body_hex" in answer:
            return bytes.fromhex(answer["body_hex"]), None, "application/octet-stream"
        if "gzip_zeros" in answer:
            return zeros_gzip(int(answer["gzip_zeros"])), None, "application/json"
        if "file" in answer:
            folder = self.packages
            if folder:
                root = os.path.realpath(folder)
                target = os.path.realpath(os.path.join(root, answer["file"]))
                if target.startswith(root + os.sep) and os.path.isfile(target):
                    self.file_name = os.path.basename(target)
                    return None, target, "application/zip"
            self.answer = dict(answer, status=404)
            return b"not found", None, "text/plain"
        return b"", None, "text/plain"

    def send(self):
        answer = self.answer
        svc = self.service
        if answer.get("delay") and not svc._pause(answer["delay"]):
            return
        if answer.get("close"):
            # The connection ends without an answer, as a service that will
            # not take one more does.
            self.record["response"] = None
            svc._record(self.record)
            self.handler.close_connection = True
            return
        data, path, ctype = self._body()
        answer = self.answer
        status = int(answer.get("status", 302 if "redirect" in answer else 200))
        endless = bool(answer.get("endless"))
        if answer.get("gzip") and not endless and "gzip_zeros" not in answer:
            if path:
                with open(path, "rb") as f:
                    data, path = f.read(), None
            data = gzip.compress(data)
        length = os.path.getsize(path) if path else len(data or b"")
        range_headers = []
        if path and status == 200 and not answer.get("gzip"):
            status, length, range_headers = self._file_range(path, length)
            if status == 416:
                data, path = b"", None
        self.length = length
        chunked = bool(answer.get("chunked")) or (endless and not answer.get("no_length"))
        no_body = status in (204, 304) or self.handler.command == "HEAD"

        keep_open = answer.get("keep_open")
        headers = [("Content-Type", ctype),
                   ("Connection", "keep-alive" if keep_open else "close")] + range_headers
        if "redirect" in answer:
            headers.append(("Location", answer["redirect"]))
        if answer.get("gzip") or "gzip_zeros" in answer:
            headers.append(("Content-Encoding", "gzip"))
        if chunked and not no_body:
            headers.append(("Transfer-Encoding", "chunked"))
        elif not no_body and not answer.get("no_length") and status != 204:
            headers.append(("Content-Length", str(length)))
        extra = answer.get("headers", {})
        lowered = {k.lower() for k in extra}
        headers = [(k, v) for k, v in headers if k.lower() not in lowered]
        headers += [(k, str(v)) for k, v in extra.items() if v is not None]
        head = "HTTP/1.1 %d %s\r\n" % (status, REASONS.get(status, "Status"))
        head += "".join("%s: %s\r\n" % kv for kv in headers) + "\r\n"
        head = head.encode("latin-1")

        self.record["response"] = {"status": status, "head_len": len(head),
                                   "head_b64": base64.b64encode(head).decode("ascii")}
        svc._record(self.record)
        out = self.handler.wfile
        out.write(head)
        if no_body:
            return
        if answer.get("stall") is not None:
            svc._pause(answer["stall"])
            return
        if self._write_body(out, data, path, chunked, endless) and keep_open:
            # Like a real server: the connection stays open for a further
            # request until it has been idle this long.
            self.handler.connection.settimeout(min(float(keep_open), MAX_FAULT_SECONDS))
            self.handler.close_connection = False

    def _pieces(self, data, path, endless):
        trickle = self.answer.get("trickle") or {}
        piece = int(trickle.get("bytes", FILE_PIECE))
        if endless:
            filler = (b"endless body " * (piece // 13 + 1))[:piece]
            while True:
                yield filler
        elif path:
            with open(path, "rb") as f:
                f.seek(self.offset)
                left = self.length
                while left > 0:
                    block = f.read(min(piece, left))
                    if not block:
                        return
                    left -= len(block)
                    yield block
        else:
            for i in range(0, len(data), piece):
                yield data[i:i + piece]

    def _write_body(self, out, data, path, chunked, endless):
        """True when the whole body went out."""
        answer = self.answer
        svc = self.service
        interval = float((answer.get("trickle") or {}).get("interval", 0))
        drop_after = answer.get("drop_after")
        sent = 0
        deadline = time.monotonic() + MAX_FAULT_SECONDS if endless else None
        for block in self._pieces(data, path, endless):
            if drop_after is not None and sent + len(block) >= drop_after:
                self._write(out, block[:max(int(drop_after) - sent, 0)], chunked)
                self._drop()
                return False
            self._write(out, block, chunked)
            sent += len(block)
            if svc.stopped() or (deadline and time.monotonic() > deadline):
                return False
            if interval and not svc._pause(interval):
                return False
        if drop_after is not None:
            self._drop()
            return False
        if chunked:
            out.write(b"0\r\n\r\n")
        return True

    def _write(self, out, block, chunked):
        if not block:
            return
        if chunked:
            out.write(b"%x\r\n" % len(block) + block + b"\r\n")
        else:
            out.write(block)
        self.service._count_served(self.path, len(block), self.file_name)

    def _file_range(self, path, length):
        """A file's validators, and the range a GET asked for, as a real
        server answers them: (status, body length, headers). A range is
        "bytes=FIRST-" or "bytes=FIRST-LAST". Answer keys: "ranges": false
        ignores Range; "if_range": false honours Range but ignores If-Range
        (a changed file is then served from the asked byte); "range_from": n
        answers every range request with a 206 from byte n instead of the one
        asked for; "range_cap": n serves at most n bytes of any range."""
        answer = self.answer
        st = os.stat(path)
        etag = '"%x-%x"' % (st.st_size, st.st_mtime_ns)
        extra = {k.lower(): v for k, v in answer.get("headers", {}).items()}
        etag_sent = extra.get("etag", etag)
        modified = extra.get("last-modified", formatdate(st.st_mtime, usegmt=True))
        headers = [("Date", formatdate(time.time(), usegmt=True)),
                   ("Last-Modified", modified), ("ETag", etag), ("Accept-Ranges", "bytes")]
        asked = self.handler.headers.get("Range")
        if not asked or answer.get("ranges") is False or not asked.startswith("bytes="):
            return 200, length, headers
        wanted = asked[len("bytes="):]
        first_text, dash, last_text = wanted.partition("-")
        if "," in wanted or not dash or not first_text.isdigit() or (last_text and not last_text.isdigit()):
            return 200, length, headers
        first = int(first_text)
        last = min(int(last_text), length - 1) if last_text else length - 1
        if_range = self.handler.headers.get("If-Range")
        if if_range is not None and if_range not in (etag_sent, modified) and answer.get("if_range") is not False:
            return 200, length, headers
        if "range_from" in answer:
            first = int(answer["range_from"])
            last = length - 1
        if "range_cap" in answer:
            # A server that serves at most this many bytes of any range.
            last = min(last, first + int(answer["range_cap"]) - 1)
        if first >= length or first > last:
            return 416, 0, headers + [("Content-Range", "bytes */%d" % length)]
        self.offset = first
        return 206, last - first + 1, headers + [
            ("Content-Range", "bytes %d-%d/%d" % (first, last, length))]

    def _drop(self):
        # The socket closes without TLS close_notify: the client has every byte
        # sent so far and then sees the connection end mid-body.
        self.handler.close_connection = True


def main(argv=None):
    ap = argparse.ArgumentParser(description="The test update service (HTTPS on loopback).")
    ap.add_argument("--port", type=int, default=0, help="port of the main listener (0: any)")
    ap.add_argument("--alt-port", type=int, default=0, help="second ordinary port (0: any)")
    ap.add_argument("--untrusted-port", type=int, default=0,
                    help="port presenting a certificate from an unknown authority (0: any)")
    ap.add_argument("--wronghost-port", type=int, default=0,
                    help="port presenting a certificate for another host name (0: any)")
    ap.add_argument("--plain-port", type=int, default=0,
                    help="port speaking plain HTTP, recording every connection (0: any)")
    ap.add_argument("--scenario", help="JSON scenario file (read again when it changes)")
    ap.add_argument("--record", help="JSON-lines file receiving one line per request")
    ap.add_argument("--certs", help="folder for the test certificates (made when missing)")
    ap.add_argument("--packages", help="folder served under /packages/")
    ap.add_argument("--ports-file", help="JSON file receiving the ports once listening")
    ap.add_argument("--time-limit", type=float, default=DEFAULT_TIME_LIMIT,
                    help="seconds after which the service ends by itself")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)

    svc = UpdateService(scenario=args.scenario, certs_dir=args.certs, record_path=args.record,
                        port=args.port, packages_dir=args.packages, time_limit=args.time_limit,
                        ports={"alt": args.alt_port, "untrusted": args.untrusted_port,
                               "wronghost": args.wronghost_port, "plain": args.plain_port},
                        verbose=args.verbose)
    svc.start()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: threading.Thread(target=svc.stop, daemon=True).start())
    ready = {"ports": svc.ports, "ca": svc.ca_file}
    if args.ports_file:
        with open(args.ports_file + ".tmp", "w") as f:
            json.dump(ready, f)
        os.replace(args.ports_file + ".tmp", args.ports_file)
    print(json.dumps(ready), flush=True)
    while not svc.wait(1.0):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
