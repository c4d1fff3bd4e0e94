"""HttpClient under Wine behind real proxies (Debian's tinyproxy on loopback),
routed by the current user's proxy settings as Windows' Internet Options
writes them into the Wine prefix.

Each block of settings is one probe process (the settings are read once per
run). What went through which proxy is read from the proxies' own logs; what
reached the service from its records. Every probe runs with libcurl's
environment variables pointing at a canary proxy, which must never see a
request.
"""
import argparse
import collections
import hashlib
import json
import os
import re
import shutil
import socket
import sys
import time

import proxysettings
import winetest
from testproxy import TinyProxy
from update_service import UpdateService

SKIP = 77
CURLE_OK = 0
CURLE_COULDNT_CONNECT = 7
CURLE_ABORTED_BY_CALLBACK = 42
CURLE_PEER_FAILED_VERIFICATION = 60
# A body cut short: a partial file or a receive error, as the TLS layer saw it.
CUT_SHORT = (18, 56)

BIG = os.urandom(2 * 1024 * 1024 + 77)
BODY = b"an answer that came the way the settings say"

PAC = """function FindProxyForURL(url, host) {
    if (host == "127.0.0.1") return "DIRECT";
    if (shExpMatch(url, "https:*")) return "PROXY %(https)s; DIRECT";
    return "PROXY %(http)s";
}
"""


def routes(pac):
    plain_paths = ["n-get", "n-post", "n-plain", "s-https", "s-http", "b-name", "b-address",
                   "l-implicit", "p-https", "p-https-again", "p-direct", "p-http", "f-https", "f-http",
                   "m-get", "a-https", "a-http", "d-get", "d-get-again", "x-get", "r-final", "s-final"]
    r = {"/x/" + p: {"body_hex": BODY.hex()} for p in plain_paths}
    r.update({
        "/x/n-drop": {"body_hex": (BODY * 5000).hex(), "drop_after": 1000},
        "/x/s-to-https": {"redirect": "{alt}/x/s-final", "status": 302},
        "/r/302-alt": {"redirect": "{alt}/x/r-final", "status": 302},
        "/x/proxy.pac": {"body_hex": pac.encode().hex(),
                         "headers": {"Content-Type": "application/x-ns-proxy-autoconfig"}},
        "/g/cert": {"body": "must not arrive"},
    })
    return r


class Case:
    def __init__(self, name, op, url, route, via=(), expect=None, **args):
        self.name, self.op, self.url, self.route, self.via = name, op, url, route, list(via)
        self.expect = expect or {"ok": True, "code": CURLE_OK}
        self.args = args

    def probe_case(self):
        return dict(name=self.name, op=self.op, url=self.url, **self.args)


def run_block(R, probe, work, name, settings, cases, proxies, env):
    """One probe process under the given settings; returns its results and run log."""
    marks = {p: p.mark() for p in proxies}
    log_dir = os.path.join(work, "log-" + name)
    shutil.rmtree(log_dir, ignore_errors=True)
    os.makedirs(log_dir)
    cases_path = os.path.join(work, name + "-cases.json")
    results_path = os.path.join(work, name + "-results.jsonl")
    with open(cases_path, "w") as f:
        json.dump([c.probe_case() for c in cases], f)
    if os.path.exists(results_path):
        os.remove(results_path)
    started = time.monotonic()
    with proxysettings.Settings(**settings):
        proc = winetest.run(probe, [winetest.to_windows_path(cases_path),
                                    winetest.to_windows_path(results_path),
                                    winetest.to_windows_path(log_dir)], timeout=120, env=env)
    results = {}
    if os.path.exists(results_path):
        with open(results_path) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    results[r["name"]] = r
    print("%s: %d transfers in %.1f s (exit %d)" % (name, len(results), time.monotonic() - started,
                                                   proc.returncode))
    log_path = os.path.join(log_dir, "autoupdate.log")
    log = open(log_path, encoding="utf-8").read() if os.path.exists(log_path) else ""
    for c in cases:
        res = results.get(c.name)
        if res is None:
            R.check("%s/%s: probe produced a result" % (name, c.name), False)
            continue
        label = "%s/%s" % (name, c.name)
        for key, want in c.expect.items():
            got = res.get({"code": "last_code"}.get(key, key))
            if isinstance(want, tuple):
                R.check(label + ": " + key, got in want, "got %r, want one of %r" % (got, want))
            else:
                R.equal(label + ": " + key, got, want)
        R.equal(label + ": route", res.get("proxy"), c.route)
    # What each proxy saw during the block, against what the cases sent through it.
    for p in proxies:
        seen = collections.Counter(p.requests_since(marks[p]))
        want = collections.Counter((m, t) for c in cases for (q, m, t) in c.via if q is p)
        R.equal("%s: requests through %s" % (name, p.name), dict(seen), dict(want))
    return results, log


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

    work = os.path.join(os.path.dirname(os.path.abspath(args.probe)), "http-proxy-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "dl"))
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    with open(os.path.join(packages, "big.bin"), "wb") as f:
        f.write(BIG)

    R = winetest.Results()
    A = TinyProxy(work, "proxy-a")
    B = TinyProxy(work, "proxy-b")
    canary = TinyProxy(work, "canary")
    D = TinyProxy(work, "proxy-auth", basic_auth=("office", "passw0rd"))
    proxies = [A, B, canary, D]
    for p in proxies:
        p.name = os.path.basename(p.folder)
    svc = UpdateService(scenario={}, certs_dir=os.path.join(work, "certs"),
                        record_path=os.path.join(work, "record.jsonl"), packages_dir=packages,
                        time_limit=300)
    try:
        for p in proxies:
            p.start()
        svc.start()
        shutil.copyfile(svc.ca_file, os.path.join(os.path.dirname(os.path.abspath(args.probe)),
                                                  args.ca_file_name))
        pac = PAC % {"https": B.address, "http": A.address}
        svc.set_scenario({"routes": routes(pac)})
        main_url, alt, plain, untrusted = (svc.url(n) for n in ("main", "alt", "plain", "untrusted"))
        port = {n: svc.ports[n] for n in ("main", "alt", "plain", "untrusted")}
        ip_main = "https://127.0.0.1:%d" % port["main"]
        host = "localhost:%d" % port["main"]
        # libcurl's own variables, all pointing at the canary; must change nothing.
        env = {"http_proxy": canary.url, "https_proxy": canary.url, "all_proxy": canary.url,
               "no_proxy": "*"}
        win = winetest.to_windows_path
        dl = lambda name: win(os.path.join(work, "dl", name))
        tunnel = lambda p, h=host: (p, "CONNECT", h)
        fails = lambda **kw: dict({"ok": False}, **kw)

        # A named proxy for every scheme; loopback is bypassed on Windows
        # unless the list says <-loopback>, and the service is on loopback.
        results, log = run_block(R, args.probe, work, "named", dict(proxy=A.address, bypass="<-loopback>"), [
            Case("get", "get", main_url + "/x/n-get", A.url, [tunnel(A)],
                 expect={"ok": True, "code": CURLE_OK, "connect_code": 200, "proxy_auth_refused": False,
                         "could_not_connect": False}),
            Case("post", "post", main_url + "/x/n-post", A.url, [tunnel(A)], data="a=1"),
            Case("download", "download", main_url + "/packages/big.bin", A.url, [tunnel(A)],
                 path=dl("named.bin")),
            Case("plain-http", "get", plain + "/x/n-plain", A.url,
                 [(A, "GET", plain + "/x/n-plain")]),
            Case("redirect", "get", main_url + "/r/302-alt", A.url,
                 [tunnel(A), tunnel(A, "localhost:%d" % port["alt"])]),
            # Through the tunnel the certificate is checked as on a direct line.
            Case("untrusted", "get", untrusted + "/g/cert", A.url,
                 [tunnel(A, "localhost:%d" % port["untrusted"])],
                 expect={"ok": False, "code": CURLE_PEER_FAILED_VERIFICATION, "connect_code": 200}),
            # A line dropped behind the proxy is no authentication failure.
            Case("dropped", "get", main_url + "/x/n-drop", A.url, [tunnel(A)],
                 expect=fails(code=CUT_SHORT, connect_code=200, proxy_auth_refused=False,
                              could_not_connect=False)),
        ], proxies, env)
        with open(os.path.join(work, "dl", "named.bin"), "rb") as f:
            R.check("named: the download through the proxy is whole", f.read() == BIG)
        R.equal("named: streamed digest", results.get("download", {}).get("md5"),
                hashlib.md5(BIG).hexdigest())
        R.check("named: the settings are in the run log",
                re.search(r"proxy settings: auto-detect off, script none, proxy %s, bypass <-loopback>$"
                          % re.escape(A.address), log, re.M) is not None, log[-1500:])
        R.check("named: the decision for the service host is in the run log, once",
                len(re.findall(r"proxy for https://%s/\S*: %s \(named proxy\)$" % (host, re.escape(A.url)),
                               log, re.M)) == 1, log[-1500:])
        R.check("named: the refused certificate reached no request",
                svc.requests("/g/cert", "untrusted") == []
                and any(r["kind"] == "tls_error" and r["listener"] == "untrusted" for r in svc.records()))

        # One proxy per scheme; a redirect from http to https would need the
        # other proxy, and is refused rather than sent through the first.
        run_block(R, args.probe, work, "per-scheme",
                  dict(proxy="http=%s;https=%s" % (A.address, B.address), bypass="<-loopback>"), [
            Case("https", "get", main_url + "/x/s-https", B.url, [tunnel(B)]),
            Case("http", "get", plain + "/x/s-http", A.url, [(A, "GET", plain + "/x/s-http")]),
            Case("redirect-to-other-route", "download", plain + "/x/s-to-https", A.url,
                 [(A, "GET", plain + "/x/s-to-https"), tunnel(A, "localhost:%d" % port["alt"])],
                 expect=fails(code=CURLE_ABORTED_BY_CALLBACK, redirect_refused=True, failures=[
                     [plain + "/x/s-to-https", -1.0, -1.0]]), path=dl("s.bin")),
        ], proxies, env)
        R.equal("per-scheme: the refused redirect sent no request", svc.requests("/x/s-final"), [])

        # The bypass list: <local> takes names without a dot (localhost), not
        # the address.
        run_block(R, args.probe, work, "bypass",
                  dict(proxy=A.address, bypass="<-loopback>;<local>"), [
            Case("name-bypassed", "get", main_url + "/x/b-name", ""),
            Case("address-proxied", "get", ip_main + "/x/b-address", A.url,
                 [tunnel(A, "127.0.0.1:%d" % port["main"])]),
        ], proxies, env)
        run_block(R, args.probe, work, "loopback", dict(proxy=A.address), [
            Case("implicit", "get", main_url + "/x/l-implicit", ""),
        ], proxies, env)

        # An automatic configuration script served by the test service:
        # each host asked once, its answer kept for the run.
        pac_url = plain + "/x/proxy.pac"
        before = len(svc.requests("/x/proxy.pac"))
        _, log = run_block(R, args.probe, work, "script", dict(script=pac_url), [
            Case("https", "get", main_url + "/x/p-https", B.url, [tunnel(B)]),
            Case("https-again", "get", main_url + "/x/p-https-again", B.url, [tunnel(B)]),
            Case("direct", "get", ip_main + "/x/p-direct", ""),
            Case("http", "get", plain + "/x/p-http", A.url, [(A, "GET", plain + "/x/p-http")]),
        ], proxies, env)
        # Wine's WinHTTP keeps the script once fetched; each host is asked once.
        R.check("script: fetched", len(svc.requests("/x/proxy.pac")) - before >= 1)
        asked = re.findall(r"proxy configuration script for (\S+): (\S+) \(\d+ ms\)$", log, re.M)
        R.equal("script: asked once per host", [a[0] for a in asked],
                [main_url + "/x/p-https", ip_main + "/x/p-direct", plain + "/x/p-http"])
        R.check("script: the script's answer is in the run log",
                re.search(r"proxy for https://%s/\S*: %s \(configuration script\)$" % (host, re.escape(B.url)),
                          log, re.M) is not None, log[-1500:])

        # A script that cannot be fetched: the named proxy, else direct; it is
        # not asked again during the run.
        before = len(svc.requests("/x/missing.pac"))
        _, log = run_block(R, args.probe, work, "script-missing-named",
                           dict(script=plain + "/x/missing.pac", proxy=A.address, bypass="<-loopback>"), [
            Case("https", "get", main_url + "/x/f-https", A.url, [tunnel(A)]),
            Case("http", "get", plain + "/x/f-http", A.url, [(A, "GET", plain + "/x/f-http")]),
        ], proxies, env)
        R.equal("script-missing-named: asked once", len(svc.requests("/x/missing.pac")) - before, 1)
        R.check("script-missing-named: the fallback is in the run log",
                re.search(r"proxy configuration script: unavailable \(error \d+", log) is not None, log[-1500:])
        run_block(R, args.probe, work, "script-missing-direct", dict(script=plain + "/x/missing.pac"), [
            Case("get", "get", main_url + "/x/m-get", ""),
        ], proxies, env)

        # A proxy that wants a password: the logged-on user's credentials do
        # not satisfy it, the request fails, told apart from a dropped line.
        results, log = run_block(R, args.probe, work, "auth", dict(proxy=D.address, bypass="<-loopback>"), [
            Case("https", "get", main_url + "/x/a-https", D.url, [],
                 expect=fails(connect_code=407, proxy_auth_refused=True, could_not_connect=False)),
            Case("http", "get", plain + "/x/a-http", D.url, [],
                 expect=fails(code=CURLE_OK, proxy_auth_refused=True)),
            Case("download", "download", main_url + "/packages/big.bin", D.url, [],
                 expect=fails(proxy_auth_refused=True, failures=[[main_url + "/packages/big.bin", -1.0, -1.0]]),
                 path=dl("auth.bin")),
        ], [A, B, canary], env)
        seen = collections.Counter(m for m, _ in D.requests())
        R.check("auth: the proxy was asked and refused", seen["CONNECT"] >= 2 and seen["GET"] >= 1, dict(seen))
        R.equal("auth: nothing reached the service", svc.requests("/x/a-https") + svc.requests("/x/a-http"), [])
        R.check("auth: the run log names the refusal",
                len(re.findall(r": the proxy %s asks for credentials \(407\)" % re.escape(D.url), log)) == 3,
                log[-1500:])
        R.check("auth: https failed with a libcurl error", results.get("https", {}).get("last_code", 0) != 0)

        # A named proxy where nothing listens: no connection at all, unlike
        # the proxies above that answered and refused.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed = "127.0.0.1:%d" % s.getsockname()[1]
        run_block(R, args.probe, work, "proxy-refused", dict(proxy=closed, bypass="<-loopback>"), [
            Case("https", "get", main_url + "/x/r-https", "http://" + closed, [],
                 expect=fails(code=CURLE_COULDNT_CONNECT, connect_code=0, could_not_connect=True)),
        ], [A, B, canary, D], env)

        # Auto-detection with no discovery server, Windows' default: direct,
        # asked once a run.
        results, log = run_block(R, args.probe, work, "auto-detect", dict(auto_detect=True), [
            Case("get", "get", main_url + "/x/d-get", ""),
            Case("get-again", "get", main_url + "/x/d-get-again", ""),
            Case("other-host", "get", ip_main + "/x/d-get", ""),
        ], proxies, env)
        detect = re.findall(r"proxy auto-detection: unavailable \(error (\d+), (\d+) ms\)", log)
        R.check("auto-detect: asked once, nothing found", len(detect) == 1, log[-1500:])
        if detect:
            print("auto-detection with nothing to find: %s ms (error %s); the transfers: %s ms" % (
                detect[0][1], detect[0][0], [results.get(n, {}).get("elapsed_ms")
                                             for n in ("get", "get-again", "other-host")]))

        run_block(R, args.probe, work, "direct", {}, [
            Case("get", "get", main_url + "/x/x-get", ""),
        ], proxies, env)
        R.equal("libcurl's environment variables: the canary saw nothing", canary.requests(), [])
    finally:
        svc.stop()
        for p in proxies:
            p.stop()
    R.finish()


if __name__ == "__main__":
    main()
