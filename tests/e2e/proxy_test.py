"""Whole runs of the real autoupdate.exe under Wine behind a real proxy
(Debian's tinyproxy on loopback), named in the current user's proxy settings
as Windows' Internet Options writes them: a first installation through it,
and a proxy that wants credentials the logged-on user's do not satisfy
(message 11, then the client starts)."""
import collections
import os
import re
import tempfile

import proxysettings
import updaterun as ur
import winetest as wt
from testproxy import TinyProxy
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
R = wt.Results()


def update_answer(sections):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": sections}}}


def scenario(update):
    return {"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET}, "update": update}


def log_text():
    path = wt.run_log_path()
    if not os.path.isfile(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-8").replace("\r\n", "\n")


def clear_log():
    if os.path.isfile(wt.run_log_path()):
        os.remove(wt.run_log_path())


def main():
    work = tempfile.mkdtemp(prefix="e2e-proxy-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    pkg = ur.make_package(packages, "corvalindeth", {
        "Corvalindeth.exe": ur.testclient_bytes("testclient"), "data/readme.txt": b"through the proxy\r\n"})
    rig = ur.UpdaterRig("proxy")
    port = ur.service_port()
    host = "localhost:%d" % port
    with TinyProxy(work, "open") as proxy, TinyProxy(work, "auth", basic_auth=("office", "passw0rd")) as auth, \
            UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=port,
                          packages_dir=packages, record_path=os.path.join(work, "requests.jsonl"),
                          time_limit=600) as svc:
        rig.trust(svc.ca_file)
        url = "%s/packages/%s" % (svc.url("main"), pkg)

        # A first installation through a named proxy. The service is on
        # loopback, which Windows sends direct unless the list says <-loopback>.
        name = "through the proxy"
        clear_log()
        rig.reset_client()
        svc.set_scenario(scenario(update_answer(url)))
        with proxysettings.Settings(proxy=proxy.address, bypass="<-loopback>"):
            res = rig.run(env=EN)
        R.check(f"{name}: ended by itself", not res.timed_out)
        R.equal(f"{name}: ledger", rig.ledger(), {"corvalindeth": pkg.split("_")[1][:-4]})
        R.check(f"{name}: unpacked", os.path.isfile(os.path.join(rig.client_dir, "data", "readme.txt")))
        R.equal(f"{name}: client launches", len(rig.wait_launches(1)), 1)
        # One connection each: the server time, the update check, the package.
        R.equal(f"{name}: every request went through the proxy's tunnel",
                collections.Counter(proxy.requests()), collections.Counter({("CONNECT", host): 3}))
        R.equal(f"{name}: and reached the service",
                [len(svc.requests(p)) for p in ("/client_api/v1/ts", "/client_api/v1/update", "/packages/" + pkg)],
                [1, 1, 1])
        text = log_text()
        for pattern in (r"proxy settings: auto-detect off, script none, proxy %s, bypass <-loopback>$"
                        % re.escape(proxy.address),
                        r"proxy for https://%s/client_api/v1/ts: %s \(named proxy\)$" % (host, re.escape(proxy.url)),
                        r"package \S+: installed, digest verified"):
            R.check(f"{name}: the run log has {pattern!r}", re.search(pattern, text, re.M) is not None,
                    text[-2000:])

        # A proxy that answers 407 to the logged-on user: the update request
        # fails as any failed request does, message 11, the client starts.
        name = "proxy wants credentials"
        clear_log()
        rig.reset_client("testclient")
        before = len(svc.requests())
        with proxysettings.Settings(proxy=auth.address, bypass="<-loopback>"):
            res = rig.run(answers=["1"], env=EN)
        R.check(f"{name}: ended by itself", not res.timed_out)
        R.equal(f"{name}: message 11 shown", [b.get("text") for b in res.boxes], ["Timeout"])
        R.equal(f"{name}: client launches", len(rig.wait_launches(1)), 1)
        R.equal(f"{name}: nothing reached the service", len(svc.requests()), before)
        R.check(f"{name}: the proxy was asked", any(m == "CONNECT" for m, _ in auth.requests()))
        text = log_text()
        for pattern in (r"POST https://%s/client_api/v1/update: the proxy %s asks for credentials \(407\)"
                        % (host, re.escape(auth.url)),
                        r"update check: the request failed$", r"message 11 shown$", r"client started$"):
            R.check(f"{name}: the run log has {pattern!r}", re.search(pattern, text, re.M) is not None,
                    text[-2000:])
        R.equal(f"{name}: the open proxy saw nothing more", len(proxy.requests()), 3)
    R.finish()


if __name__ == "__main__":
    main()
