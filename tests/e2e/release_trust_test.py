"""The release's configuration, a whole run under Wine: autoupdate-release.exe
is the updater built with AUTOUPDATE_CA_FILE empty, so that the Windows
certificate store alone decides whom it trusts, and with the two test
package keys (the same libraries as autoupdate.exe). A trust bundle beside it
is ignored. With the test service's root put into the prefix's root store
(tests/tools/rootstore, CertAddEncodedCertificateToStore on ROOT), a run
installs a signed package and refuses an unsigned one; with the root absent,
the update check fails with message 11 and nothing is fetched."""
import os
import shutil
import tempfile

import package_signing as ps
import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
ROOTSTORE = wt.build_path("tests", "tools", "rootstore", "rootstore.exe")
# Message 11 in English.
CHECK_FAILED = "Timeout"

R = wt.Results()


def rootstore(command, ca_file):
    return wt.run(ROOTSTORE, [command, wt.to_windows_path(ca_file)], timeout=60).returncode


def update_answer(urls):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": ";".join(urls)}}}


def main():
    work = tempfile.mkdtemp(prefix="release-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    certs = os.path.join(wt.build_path(), "test-certs")
    signed = ps.write_package(packages, "core", ps.sign(ur.zip_bytes({"core/file.txt": b"signed core\n"}), "core", 2))
    unsigned = ps.write_package(packages, "extra", ur.zip_bytes({"extra/file.txt": b"unsigned\n"}))
    svc = UpdateService(certs_dir=certs, port=ur.service_port(), packages_dir=packages, time_limit=600).start()
    ca = svc.ca_file
    try:
        rig = ur.UpdaterRig("release", build_exe="autoupdate-release.exe")
        # A bundle where the test builds look for one: the release reads none.
        shutil.copy(ca, os.path.join(rig.updater_dir, "autoupdate-ca.pem"))
        svc.set_scenario({"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
                          "update": update_answer(["%s/packages/%s" % (svc.url("main"), f)
                                                   for f in (unsigned, signed)]), "routes": {}})

        name = "the root absent from the store"
        R.equal(f"{name}: the helper takes it out", rootstore("remove", ca), 0)
        R.equal(f"{name}: the store lacks it", rootstore("has", ca), 1)
        rig.reset_client()
        updates = len(svc.requests("/client_api/v1/update"))
        res = rig.run(answers=["1"], env=EN)
        R.check(f"{name}: the run ended by itself", not res.timed_out)
        R.equal(f"{name}: message 11", [b.get("text") for b in res.boxes], [CHECK_FAILED])
        R.equal(f"{name}: warning icon", [b.get("icon") for b in res.boxes], ["warning"])
        R.equal(f"{name}: no update request reached the service", len(svc.requests("/client_api/v1/update")),
                updates)
        R.equal(f"{name}: nothing fetched", len(svc.requests("/packages/" + signed)), 0)
        R.equal(f"{name}: nothing recorded", rig.ledger(), {})

        name = "the root in the store"
        R.equal(f"{name}: the helper adds it", rootstore("add", ca), 0)
        R.equal(f"{name}: the store holds it", rootstore("has", ca), 0)
        rig.reset_client()
        before = len(ur.run_log_lines())
        res = rig.run(env=EN)
        lines = ur.run_log_lines()[before:]
        R.check(f"{name}: the run ended by itself", not res.timed_out)
        R.equal(f"{name}: no message box", [b.get("text") for b in res.boxes], [])
        R.equal(f"{name}: the signed package recorded, the unsigned one not",
                {k.lower(): v for k, v in rig.ledger().items()}, {"core": signed.split("_", 1)[1][:-4]})
        got = os.path.join(rig.client_dir, "core", "file.txt")
        R.check(f"{name}: the signed package installed", os.path.isfile(got) and open(got, "rb").read() ==
                b"signed core\n")
        R.check(f"{name}: the unsigned one refused for its missing signature",
                any(unsigned in l and "signature refused: no signature" in l for l in lines),
                "\n".join(lines[-12:]))
    finally:
        rootstore("remove", ca)
        svc.stop()
        wt.reset_client_dir()
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
