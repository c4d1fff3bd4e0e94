"""The run log after whole runs of the real autoupdate.exe under Wine: what
support reads for a good first installation and for each kind of failure,
that no credential, signature or ticket ever reaches it, that it is rotated
at its bound, and that a log that cannot be written changes nothing."""
import os
import re
import shutil
import tempfile

import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] \S")
MAX_BYTES = 1024 * 1024

R = wt.Results()


LOG = wt.run_log_path()
LOG_DIR = os.path.dirname(LOG)
OLD_LOG = os.path.join(LOG_DIR, "autoupdate.old.log")


def clear_log():
    for p in (LOG, OLD_LOG):
        if os.path.isfile(p):
            os.remove(p)
    if os.path.isfile(LOG_DIR):
        os.remove(LOG_DIR)


def log_text(path=LOG):
    if not os.path.isfile(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def update_answer(sections, ask_type="2", last_version="3.3.0"):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": ask_type, "ask_tip": "", "last_version": last_version, "sections": sections}}}


def scenario(update, routes=None):
    return {"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET}, "update": update,
            "routes": routes or {}}


def keep(name, text):
    """Each case's log stays in the build's artifacts, for reading by people."""
    folder = wt.build_path("artifacts", "runlog")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name.replace(" ", "-") + ".log"), "w", encoding="utf-8") as f:
        f.write(text)


def expect_lines(name, text, patterns):
    keep(name, text)
    lines = text.splitlines()
    R.check(f"{name}: every line is time, thread, event", bool(lines) and all(LINE.match(l) for l in lines),
            "\n" + text[-2000:])
    for pattern in patterns:
        R.check(f"{name}: a line matches {pattern!r}", any(re.search(pattern, l) for l in lines),
                "\n" + text[-2000:])


def main():
    work = tempfile.mkdtemp(prefix="runlog-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    client_exe = ur.testclient_bytes("testclient")
    pkg_client = ur.make_package(packages, "corvalindeth", {"Corvalindeth.exe": client_exe, "a.txt": b"a"})
    pkg_data = ur.make_package(packages, "data", {"b.txt": b"b"})
    # A name whose digest is not the archive's: the download must be refused.
    forged = "forged_" + "0" * 32 + ".zip"
    with open(os.path.join(packages, forged), "wb") as f:
        f.write(ur.zip_bytes({"evil.txt": b"x"}))

    rig = ur.UpdaterRig("runlog")
    logs = []
    tickets = []
    plain_run = rig.run

    def run_collecting(*args, launches=1, **kwargs):
        """A run, keeping the ticket of its launch before the next run's reset."""
        result = plain_run(*args, **kwargs)
        found = rig.wait_launches(launches)
        R.equal(f"run {len(logs) + 1}: client launches", len(found), launches)
        tickets.extend(line.strip() for line in found)
        return result

    rig.run = run_collecting
    with UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=ur.service_port(),
                       packages_dir=packages, record_path=os.path.join(work, "requests.jsonl"),
                       time_limit=600) as svc:
        rig.trust(svc.ca_file)
        url = lambda name: f"{svc.url('main')}/packages/{name}?token=opaque-query-text"

        # A good first installation.
        clear_log()
        rig.reset_client()
        svc.set_scenario(scenario(update_answer(url(pkg_client))))
        res = rig.run(env=EN)
        R.check("first installation: ended", not res.timed_out)
        R.equal("first installation: launched", len(rig.launches()), 1)
        text = log_text()
        logs.append(text)
        expect_lines("first installation", text, [
            r"start: autoupdate \d+\.\d+\.\d+, service https://localhost:\d+, language 1$",
            r"lock taken$",
            r"GET https://localhost:\d+/client_api/v1/ts: status 200, curl 0 \(No error\), \d+ bytes, \d+ ms$",
            r"POST https://localhost:\d+/client_api/v1/update: status 200, curl 0 ",
            r"update check: ask type 2, .*1 package\(s\) pending",
            r"GET https://localhost:\d+/packages/corvalindeth_[0-9a-f]{32}\.zip: status 200, curl 0 ",
            r"package https://\S+/corvalindeth_[0-9a-f]{32}\.zip: installed, digest verified, 2 entries written",
            r"client started$", r"end of run$"])
        R.check("first installation: no query text in the log", "opaque-query-text" not in text)

        # The update request fails at the transport: the libcurl code is there.
        clear_log()
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer(url(pkg_data)),
                                  routes={"/client_api/v1/update": {"body": "x" * 100, "drop_after": 10}}))
        res = rig.run(answers=["1"], env=EN)
        text = log_text()
        logs.append(text)
        expect_lines("failed request", text, [
            r"POST https://localhost:\d+/client_api/v1/update: status \d+, curl (?!0 )\d+ \(.+\)",
            r"update check: the request failed$", r"message 11 shown$", r"client started$"])

        # A package whose bytes are not what its name promises.
        clear_log()
        rig.reset_client()
        svc.set_scenario(scenario(update_answer(url(forged))))
        res = rig.run(env=EN, launches=0)
        text = log_text()
        logs.append(text)
        expect_lines("digest mismatch", text, [
            r"package \S+/forged_0{32}\.zip: not installed, digest mismatch \(received [0-9a-f]{32}\)"])
        R.check("digest mismatch: nothing unpacked", not os.path.exists(os.path.join(rig.client_dir, "evil.txt")))

        # A declined prompt.
        clear_log()
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer(url(pkg_data))))
        res = rig.run(answers=["2"], env=EN, launches=0)
        text = log_text()
        logs.append(text)
        expect_lines("declined prompt", text, [r"asking to upgrade from 3\.2\.1 to 3\.3\.0$",
                                               r"prompt declined$", r"end of run$"])
        R.check("declined prompt: no launch line", "client started" not in text and "client not started" not in text)

        # Nothing installed and nothing to fetch: the launch fails.
        clear_log()
        rig.reset_client()
        svc.set_scenario(scenario(update_answer("")))
        res = rig.run(env=EN, launches=0)
        text = log_text()
        logs.append(text)
        expect_lines("launch failure", text, [r"client not started: Win32 error 2$"])

        # Rotation: a log past its bound is kept as the older file, once.
        clear_log()
        os.makedirs(LOG_DIR, exist_ok=True)
        filler = ("2026-01-01 00:00:00.000 [1] filler " + "x" * 90 + "\r\n").encode()
        with open(LOG, "wb") as f:
            f.write(filler * (MAX_BYTES // len(filler) + 1))
        with open(OLD_LOG, "wb") as f:
            f.write(b"the generation before\r\n")
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer("")))
        res = rig.run(env=EN)
        old, new = log_text(OLD_LOG), log_text()
        logs.append(new)
        R.check("rotation: the full log became the older one", old.startswith("2026-01-01") and "filler" in old
                and "the generation before" not in old, old[:200])
        R.check("rotation: the new log is small and holds the run's end",
                len(new) < 64 * 1024 and new.rstrip().endswith("end of run"), new[-300:])

        # A file where the log's folder belongs: the run is the same.
        shutil.rmtree(LOG_DIR, ignore_errors=True)
        with open(LOG_DIR, "wb") as f:
            f.write(b"not a folder")
        rig.reset_client()
        svc.set_scenario(scenario(update_answer(url(pkg_client))))
        res = rig.run(env=EN)
        R.check("log folder blocked: ended", not res.timed_out)
        R.equal("log folder blocked: installed and recorded", list(rig.ledger()), ["corvalindeth"])
        R.equal("log folder blocked: launched", len(rig.launches()), 1)
        R.equal("log folder blocked: the file in the way is untouched", open(LOG_DIR, "rb").read(),
                b"not a folder")
        os.remove(LOG_DIR)

        # Nothing secret in any log of the suite.
        signs = [r.get("check", {}).get("sign") for r in svc.requests("/client_api/v1/update")]
        secrets = {"appkey": ur.APP_KEY, "signing secret": ur.SIGN_SECRET, "credentials key": ur.CRED_KEY}
        secrets.update({f"signature {i}": s for i, s in enumerate(signs) if s})
        secrets.update({f"ticket {i}": t for i, t in enumerate(tickets) if t})
        with open(os.path.join(rig.updater_dir, "autoupdate.ini"), encoding="utf-8") as f:
            for line in f:
                if "=" in line:
                    secrets["credentials file " + line.split("=", 1)[0]] = line.split("=", 1)[1].strip()
        everything = "\n".join(logs)
        R.check("secrets: signatures and tickets were collected", len(signs) >= 5 and tickets, (signs, tickets))
        for what, value in sorted(secrets.items()):
            R.check(f"secrets: no {what} in any log", value not in everything)
    R.finish()


if __name__ == "__main__":
    main()
