"""A small client and a package for it, as the between-runs explorer uses
them: the client folder before the package (old files, a file `cfg` where
the package needs the folder `cfg/`, the user's own files), what each target
holds now, and where the user's files went.

Names are looked up as Windows looks them up (case-insensitively, by simple
upper-casing, as NTFS and Wine fold names), so that a package whose names
fold to one can be checked whichever spelling the folder kept."""
import hashlib
import io
import os
import random
import zipfile

STAGING = "~autoupdate.staging"
JOURNAL = "~autoupdate.journal"
JOURNAL_TMP = "~autoupdate.journal.tmp"
LEDGER_COPY = "update.ini.new"
TEMP_ZIP = "temp.zip"
LEFTOVERS = (STAGING, JOURNAL, JOURNAL_TMP, LEDGER_COPY, TEMP_ZIP)
# The installation's own names start so; of those, the folders other than
# the staging folder are what recovery set aside (a damaged journal, what
# could not be placed). A user's file found there is not lost.
OWN_PREFIX = "~autoupdate."
OLD_LEDGER = {"base": "0" * 32}
KIB = 1024


def fold(name):
    """Windows' case-insensitive comparison: each UTF-16 unit upper-cased
    alone, so "ä" matches "Ä" while "ß" stays itself ("STRASSE" and "straße"
    are two names)."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)


class Package:
    """entries: (target, bytes) in archive order; old: target -> bytes of the
    client before it; aside: files that stand where the package needs a
    folder (target -> bytes); user: the user's own files (path -> bytes)."""

    def __init__(self, folder, section, entries, old, aside, user):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in entries:
                z.writestr(zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10)), data)
        data = buf.getvalue()
        self.section = section
        self.digest = hashlib.md5(data).hexdigest()
        self.file_name = "%s_%s.zip" % (section, self.digest)
        with open(os.path.join(folder, self.file_name), "wb") as f:
            f.write(data)
        # The later of two entries that Windows takes for one name wins.
        self.new = {}
        for name, content in entries:
            for known in [k for k in self.new if fold(k) == fold(name)]:
                del self.new[known]
            self.new[name] = content
        self.order = [name for name, _ in entries]
        self.old = dict(old)
        self.aside = dict(aside)
        self.user = dict(user)
        # The folders the package makes: on the way to a target, not there before.
        before = {os.path.dirname(p) for p in list(old) + list(user)}
        before = {"/".join(p.split("/")[:i]) for p in before for i in range(1, p.count("/") + 2) if p}
        self.made = sorted({"/".join(t.split("/")[:i]) for t in self.new for i in range(1, t.count("/") + 1)}
                           - before)
        # Staged in archive order: the i-th file is "b<i/64>/f<i>" in the
        # staging folder, the backup of its target "b<i/64>/k<i>", and the
        # files in the way of folders "a0", "a1", ...
        self.staged = [n for n in self.order if n in self.new] if len(self.new) == len(self.order) else None
        staged = self.staged or []
        self.replaced = [i for i, n in enumerate(staged) if n in self.old]
        self.first_backup = backup_name(self.replaced[0]) if self.replaced else None
        # The last file moved that replaces an old one: locked after the check
        # it makes the installation go back.
        self.late_target = staged[self.replaced[-1]] if self.replaced else None


def staged_name(i):
    return "%s/b%d/f%d" % (STAGING, i // 64, i)


def backup_name(i):
    return "%s/b%d/k%d" % (STAGING, i // 64, i)


def main_package(folder):
    """About forty files in a few folders: half replace old files, `cfg`
    becomes a folder, a folder tree is new, two names differ only beyond
    simple case folding; one larger file gives staging a span."""
    rnd = random.Random(23)
    entries = []
    for i, name in enumerate(["core", "net", "ui", "res", "log", "calc"]):
        entries.append(("bin/%s.dll" % name, rnd.randbytes(rnd.randint(8, 40) * KIB)))
    entries.append(("bin/big.dat", rnd.randbytes(768 * KIB)))
    for d in range(3):
        for i in range(6):
            entries.append(("data/d%d/t%02d.txt" % (d, i), (b"new data %d/%02d " % (d, i)) * rnd.randint(50, 400)))
    entries += [("cfg/main.ini", b"[main]\r\nnew=1\r\n"), ("cfg/skin/default.ini", b"[skin]\r\nnew=default\r\n"),
                ("cfg/skin/dark.ini", b"[skin]\r\nnew=dark\r\n")]
    for i in range(4):
        entries.append(("plugins/p%d.dll" % i, rnd.randbytes(rnd.randint(4, 16) * KIB)))
    for i in range(3):
        entries.append(("plugins/extra/e%d.txt" % i, b"extra %d " % i * 200))
    entries += [("d/STRASSE.txt", b"upper street"), ("d/stra\u00dfe.txt", b"lower street")]
    old = {n: b"old " + n.encode() + b" " * (i % 7) for i, (n, _) in enumerate(entries)
           if n.startswith(("bin/", "data/")) and i % 2 == 0}
    old["bin/big.dat"] = b"old big " * 1000
    aside = {"cfg": b"old cfg file\r\n"}
    user = {"user/settings.dat": b"the user's settings", "data/notes.txt": b"the user's notes",
            "bin/user-plugin.dll": b"a plug-in the user added", "logs/today.log": b"the client's log"}
    return Package(folder, "kit", entries, old, aside, user)


def folded_package(folder):
    """Two entries that NTFS takes for one name beyond ASCII, and two that
    it does not."""
    entries = [("d/\u00c4.txt", b"capital A umlaut, the earlier entry"), ("e/one.txt", b"one"),
               ("d/\u00e4.txt", b"small a umlaut, the later entry"), ("d/STRASSE.txt", b"upper street"),
               ("d/stra\u00dfe.txt", b"lower street"), ("e/two.txt", b"two")]
    return Package(folder, "fold", entries, {"e/one.txt": b"old one"}, {}, {"e/user.txt": b"the user's file"})


def find(root, rel):
    """The Unix path of rel below root as Windows would open it, or None."""
    path = root
    for seg in rel.split("/"):
        exact = os.path.join(path, seg)
        if os.path.lexists(exact):
            path = exact
            continue
        try:
            names = os.listdir(path)
        except OSError:
            return None
        match = [n for n in names if fold(n) == fold(seg)]
        if not match:
            return None
        path = os.path.join(path, match[0])
    return path


def read(root, rel):
    """A file's bytes; None when missing; "folder" for a folder."""
    p = find(root, rel)
    if p is None:
        return None
    if os.path.isdir(p):
        return "folder"
    try:
        with open(p, "rb") as f:
            return f.read()
    except OSError:
        return None


def write(root, rel, data):
    p = os.path.join(root, *rel.split("/"))
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)


def all_files(root):
    """rel path -> bytes of every file below root."""
    out = {}
    for base, _, files in os.walk(root):
        for name in files:
            p = os.path.join(base, name)
            try:
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root).replace(os.sep, "/")] = f.read()
            except OSError:
                out[os.path.relpath(p, root).replace(os.sep, "/")] = None
    return out


def set_aside_folders(root):
    try:
        names = os.listdir(root)
    except OSError:
        return []
    return sorted(n for n in names if n.startswith(OWN_PREFIX) and n != STAGING
                  and os.path.isdir(os.path.join(root, n)))


def read_ledger(root):
    """section -> MD5 as the profile functions read update.ini; None when unreadable."""
    p = os.path.join(root, "update.ini")
    if not os.path.exists(p):
        return {}
    try:
        with open(p, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return None
    out, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            out.setdefault(section, "")
        elif section is not None and "=" in line and line.split("=", 1)[0].strip().upper() == "MD5":
            out[section] = line.split("=", 1)[1].strip()
    return out
