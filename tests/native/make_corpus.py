#!/usr/bin/python3
"""Writes the fuzz targets' seed corpus into corpus/<target>/: real answers,
section lists with ledgers, entry-name lists and small real ZIP archives made
with Python's zipfile. The files are committed; run this again only to change
them (the output is the same on every run)."""
import io
import os
import shutil
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
WHEN = (2024, 5, 17, 12, 30, 0)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def make_zip(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name, bytes or None for a folder, optional external attributes)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for entry in entries:
            name, data = entry[0], entry[1]
            info = zipfile.ZipInfo(name, WHEN)
            info.compress_type = compression
            if len(entry) > 2:
                info.create_system, info.external_attr = entry[2]
            archive.writestr(info, b"" if data is None else data)
    return buffer.getvalue()


def answers():
    write("update_answer", "server_time.json", '{"code":0,"ts":1700000000}')
    write("update_answer", "update.json",
          '{"code":0,"msg":"ok","ts":1700000000,"data":{"ask_type":"2","ask_tip":"",'
          '"last_version":"7.2.0","sections":"https://localhost:18443/update/core_'
          '0123456789abcdef0123456789abcdef.zip;https://localhost:18443/update/skin_89ab.zip"}}')
    write("update_answer", "notice.json",
          '{"code":0,"ts":1700000000,"data":{"ask_type":"1","ask_tip":"Closed until noon \\u4e2d\\u6587",'
          '"last_version":null,"sections":""}}')
    write("update_answer", "nothing.json", '{"code":0,"ts":1,"data":{"ask_type":"0","ask_tip":true,'
          '"last_version":"1.0","sections":"https://h/a_1.zip"}}')
    write("update_answer", "refused.json", '{"code":1001,"ts":1700000000,"msg":"invalid sign","data":null}')
    write("update_answer", "limits.json", '{"code":0,"ts":-9223372036854775808,"data":{"ask_type":"x",'
          '"sections":"a;;b/;https://h/c_2.zip?x=1"}}')


def ledgers():
    write("ledger_selection", "two_of_three.txt",
          "https://h/update/core_0123456789abcdef0123456789abcdef.zip;https://h/update/skin_89ab.zip;"
          "https://h/update/lang_1.zip\ncore\t0123456789abcdef0123456789abcdef\nskin\t0000\n")
    write("ledger_selection", "prefix_names.txt",
          "https://h/core2_0a1b.zip;https://h/Core_0a1b.zip;https://h/a_0123.zip?x=1;\ncore\tffff\ncore2\t0a1b\na\t\n")
    write("ledger_selection", "whole_names.txt",
          "https://h/patch10_9f8e.zip;https://h/patch1_0a1b.zip;https://h/Core_0A1B.zip;https://h/core_0a1b.zip;"
          "https://h/hardcore_0a1b.zip\npatch1\t0a1b\npatch10\t9f8e\ncore\t0A1B\n")
    write("ledger_selection", "odd_items.txt", "a_01.zip;;https://h/;/x.zip_abc;x.zip_abc.zip/;https://a_0123.example/b_1.zip\n"
          "a\t0123\n")


def names():
    write("entry_name", "ordinary.txt", "a.txt\ndir/sub/a.txt\ndir\\sub\\a.txt\ndir/\ndir//a.txt\n..a/b..c/.hidden\n"
          "autoupdate.exe\nAutoUpdate.EXE\nbin/autoupdate.exe\nCorvalindeth.exe\n")
    write("entry_name", "escapes.txt", "dir/../a.txt\ndir/./a.txt\n/a.txt\n\\a.txt\nC:a.txt\nC:\\a.txt\n"
          "a.txt::$DATA\n..\\..\\x\n.\n..\nx/..\n")
    write("entry_name", "devices.txt", "nul.d/x\nCOM0\nlpt\xb9.log\nCONOUT$\nAUX .txt\ncom10\nlpt\nconsole.txt\n"
          "a?.txt\na\x01.txt\nx.\nx \n")
    write("entry_name", "reserved.txt", "update.ini\nTEMP.ZIP\nUPDATE~1.INI\nAUTOUP~1.EXE\nAU3F2A~1.EXE\n"
          "AU3F2~10.EXE\n~AUTOU~1.STA/b0/f0\nupdate~2.new\ndata/UPDATE~1.INI\nPROGRA~1.EXE\n")
    write("entry_name", "utf8.txt", "\u4e2d\u6587/\u6587\u4ef6.txt\ncaf\u00e9.txt\n\u00b2\u00b3/x\n")


def archives():
    write("zip_archive", "deflated.zip", make_zip([("readme.txt", b"hello " * 50), ("bin/", None),
                                                    ("bin/tool.dll", bytes(range(256)) * 4)]))
    write("zip_archive", "stored.zip", make_zip([("a.txt", b"stored bytes"), ("autoupdate.exe", b"MZ" + b"\0" * 62)],
                                               zipfile.ZIP_STORED))
    inner = make_zip([("inner/one.txt", b"one"), ("two.txt", b"two" * 100)])
    write("zip_archive", "nested.zip", make_zip([("outer.txt", b"outer"), ("part_0a1b.zip", inner)],
                                               zipfile.ZIP_STORED))
    write("zip_archive", "utf8_names.zip", make_zip([("\u4e2d\u6587/\u6587\u4ef6.txt", b"x"),
                                                     ("caf\u00e9.txt", b"y")]))
    # A name in a Windows code page (GBK), not flagged as UTF-8: written with
    # an ASCII stand-in of the same length, then the bytes swapped in.
    gbk = make_zip([("QQQQ.txt", b"gbk name")])
    write("zip_archive", "codepage_name.zip", gbk.replace(b"QQQQ.txt", "\u4e2d\u6587.txt".encode("gbk")))
    write("zip_archive", "attributes.zip", make_zip([("ro.txt", b"r", (0, 0x01)), ("hidden.txt", b"h", (0, 0x02)),
                                                     ("unix.sh", b"#!", (3, 0o100755 << 16))]))
    write("zip_archive", "escapes.zip", make_zip([("../evil.txt", b"e"), ("C:/x.txt", b"c"), ("/abs.txt", b"a"),
                                                  ("ok.txt", b"o")]))
    write("zip_archive", "empty.zip", make_zip([]))


def proxies():
    write("proxy_rules", "named.txt", "proxy.corp:3128\n<local>;*.corp;10.*\nhttps://update.example/ts\n"
          "https://files.corp/a.zip\nhttp://intranet/\nhttps://localhost:18443/x\n")
    write("proxy_rules", "per_scheme.txt", "http=p1:3128;https=p2:3129;ftp=p3:21\n<-loopback>;h.example:8443\n"
          "https://h.example:8443/\nhttp://127.0.0.1:80/\nHTTPS://User@[FD00::1]:9/p?q#f\n")
    write("proxy_rules", "odd.txt", "http://P:80/ socks=s:1 =x https= [::1]:0 p:99999\n"
          "http://*:*;[fd00::1]:443;<LOCAL> *\nhttps://\nhttp://:1/\nftp://h/\nhttps://h:/\n")


def journal_text(lines, version=2):
    """An install journal as the writer makes it: fields escaped, tab-separated,
    closed by the number of lines and the CRC-32 of all before. Version 3 is
    this release's (its writer marks the commit point), 2 the same lines
    without the mark, 1 the previous release's, without backups."""
    def esc(field):
        return "".join("%%%02X" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7F or c == "%" else c for c in field)
    body = "autoupdate-journal %d\n" % version + "".join("\t".join(esc(f) if i else f for i, f in enumerate(line)) + "\n"
                                               for line in lines)
    data = body.encode("utf-8")
    return data + ("end\t%d\t%08X\n" % (len(lines) + 1, zlib.crc32(data))).encode()


def journals():
    write("install_journal", "empty.txt", journal_text([]))
    write("install_journal", "swaps.txt", journal_text([
        ["record", "core", "0123456789abcdef0123456789abcdef"],
        ["aside", "data", "a0"], ["created", "data"], ["folder", "data/deep"],
        ["file", "12", "DEADBEEF", "b0/f0", "Corvalindeth.exe", "b0/k0"],
        ["file", "0", "00000000", "b0/f1", "data/\u8bf4\u660e\tx%.txt", ""]]))
    write("install_journal", "forward_only.txt", journal_text([
        ["record", "core", "0123456789abcdef0123456789abcdef"], ["folder", "data/deep"],
        ["file", "12", "DEADBEEF", "b0/f0", "Corvalindeth.exe"]], 1))
    write("install_journal", "damaged.txt", journal_text([["file", "1", "0000000Z", "b0/f0", "x", ""]])[:-3])
    write("install_journal", "marked.txt", journal_text([
        ["record", "core", "0123456789abcdef0123456789abcdef"],
        ["aside", "cfg", "a0"], ["created", "cfg"], ["created", "d"],
        ["file", "5", "0A0B0C0D", "b0/f0", "cfg/a.ini", ""],
        ["file", "7", "01020304", "b0/f1", "d/\u00e4.txt", ""],
        ["file", "3", "FFFFFFFF", "b0/f2", "stra\u00dfe", "b0/k2"]], 3))
    # Names whose keys fold: both separators, empty segments, ASCII and Latin letters.
    write("install_journal", "folded_names.txt", "D\\\u00c4.TXT//d/\u00e4.txt/STRASSE\\stra\u00dfe\xff")


def range_headers():
    """Lines of a download's answer headers as the fuzz target splits them:
    Content-Range, ETag, Last-Modified, Date, then a partial record."""
    write("range_headers", "continue.txt",
          "bytes 100-999/1000\n\"etag-1\"\nWed, 16 Dec 2026 13:00:00 GMT\nWed, 16 Dec 2026 14:00:00 GMT\n"
          "url=https://localhost/packages/a_0123456789abcdef0123456789abcdef.zip\nvalidator=\"etag-1\"\n"
          "length=1000\n")
    write("range_headers", "weak.txt",
          "bytes 0-0/*\nW/\"x\"\nSun, 06 Nov 1994 08:49:37 GMT\nSun, 06 Nov 1994 08:50:37 GMT\n")
    write("range_headers", "unsatisfied.txt", "bytes */1000\n\n\n\n")


def partial_ranges():
    """A part length, a partial record (with or without done ranges), "--",
    then bytes that drive the range set, the planner and a 206's check."""
    url = "url=https://localhost/packages/a_0123456789abcdef0123456789abcdef.zip\n"
    ops = bytes(range(1, 200))
    write("partial_ranges", "ranges.txt",
          ("700\n" + url + "validator=\"v\"\nlength=1000\ndone=0-99,500-699\n--\n").encode() + ops)
    write("partial_ranges", "nothing_done.txt",
          ("0\n" + url + "validator=\"v\"\nlength=1000\ndone=\n--\n").encode() + ops[::-1])
    write("partial_ranges", "one_stream.txt",
          ("400\n" + url + "validator=\"v\"\nlength=1000\n--\n").encode() + bytes(64))
    write("partial_ranges", "whole.txt",
          ("bytes 4194304-8388607/20971520\n" + url + "validator=\"v\"\nlength=10\ndone=0-9\n--\n").encode()
          + b"\xff" * 120)


def signed_packages():
    """Real archives with and without a signature comment (RFC 8032's first
    test key, Python's cryptography), each behind the byte that picks the
    fuzz target's piece size."""
    import hashlib
    import struct
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    key = Ed25519PrivateKey.from_private_bytes(
        bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"))
    public = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
    key_id = hashlib.sha256(public).hexdigest()[:16]
    archive = make_zip([("a.txt", b"alpha\n"), ("sub/b.bin", bytes(range(256)))])

    def with_comment(comment):
        return archive[:-2] + struct.pack("<H", len(comment)) + comment

    digest = hashlib.sha256(archive).hexdigest()
    signature = key.sign(b"autoupdate package 1\ncore\n" + digest.encode() + b"\n")
    signed = with_comment(f"autoupdate-signature 1 {key_id} {signature.hex()}".encode())
    write("package_signature", "signed.bin", b"\x00" + signed)
    write("package_signature", "signed_small_pieces.bin", b"\x01" + signed)
    write("package_signature", "unsigned.bin", b"\x05" + archive)
    write("package_signature", "bytes_after.bin", b"\x02" + signed + b"more")
    write("package_signature", "other_comment.bin", b"\x03" + with_comment(b"made by hand"))


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    answers()
    ledgers()
    names()
    archives()
    proxies()
    journals()
    range_headers()
    partial_ranges()
    signed_packages()


if __name__ == "__main__":
    main()
