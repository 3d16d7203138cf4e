#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ (run from anywhere;
the files are committed, so this only needs to run again when a seed changes).

Targets that split their input with libFuzzer's FuzzedDataProvider get seeds in its layout:
texts from the front (a backslash and another byte end a text, two backslashes are one), whole
numbers from the back (the last byte first), the rest in between."""
import io
import json
import os
import stat
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return b.replace(b"\\", b"\\\\") + b"\\x"


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def lines(*msgs):
    return "".join((m if isinstance(m, str) else json.dumps(m)) + "\n" for m in msgs)


def call(i, name, args):
    return {"jsonrpc": "2.0", "id": i, "method": "tools/call",
            "params": {"name": name, "arguments": args}}


def mcp():
    init = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                       "clientInfo": {"name": "fuzz", "version": "1"}}}
    inited = {"jsonrpc": "2.0", "method": "notifications/initialized"}
    write("mcp_message", "legacy_session", lines(
        init, inited, {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
        {"jsonrpc": "2.0", "id": 3, "method": "resources/list"},
        {"jsonrpc": "2.0", "id": 4, "method": "resources/templates/list"},
        {"jsonrpc": "2.0", "id": 5, "method": "ping"}))
    write("mcp_message", "modern_discover", lines(
        {"jsonrpc": "2.0", "id": "a", "method": "server/discover",
         "params": {"_meta": {"io.modelcontextprotocol/protocolVersion": "2026-07-28"}}}))
    write("mcp_message", "write_tools", lines(
        init, inited,
        call(2, "ma3_cmd", {"commands": ["Fixture 1 Thru 10", "At 50"]}),
        call(3, "ma3_cmd", {"commands": ["Delete Cue 1"], "confirm": True}),
        call(4, "ma3_cmd", {"commands": ["Delete Cue 1"]}),
        call(5, "ma3_select", {"type": "Fixture", "range": "1 Thru 4"}),
        call(6, "ma3_set_dimmer", {"value": 60, "selection": "Group 1"}),
        call(7, "ma3_set_attribute", {"attribute": "Pan", "value": 10}),
        call(8, "ma3_clear", {}),
        call(9, "ma3_set_fader", {"items": [{"executor": "201", "value": "50"}]}),
        call(10, "ma3_playback", {"action": "go", "executor": "201"})))
    write("mcp_message", "macro_cue_tools", lines(
        init, inited,
        call(2, "ma3_store_cue", {"cue": 2.5, "sequence": 1, "name": "Half"}),
        call(3, "ma3_store_cue", {"cue": 5, "sequence": 1, "mode": "overwrite"}),
        call(4, "ma3_set_cue_property", {"items": [{"cue": 1, "property": "Command",
                                                    "value": "Go+ Seq 2"}]}),
        call(5, "ma3_set_macro_line", {"macro": 3, "line": 1, "command": "Clear"}),
        call(6, "ma3_edit_macro", {"macro": 3, "lines": [{"command": "Go+"}]}),
        call(7, "ma3_inspect_macro", {"macro": 3})))
    write("mcp_message", "read_tools", lines(
        init, inited,
        call(2, "ma3_list_sequences", {}), call(3, "ma3_list_cues", {"sequence": 1}),
        call(4, "ma3_get_programmer", {}), call(5, "ma3_get_selection", {}),
        call(6, "ma3_get_patch", {}), call(7, "ma3_list_presets", {"type": "Color"}),
        call(8, "ma3_get_object", {"address": "Sequence 1"}),
        call(9, "ma3_get_props", {"address": "Cue 1"}),
        call(10, "ma3_read_export", {"filename": "a.txt", "rows": "1-5"}),
        call(11, "ma3_read_xml_file", {"filename": "a.xml", "path": "GMA3"}),
        call(12, "ma3_export_xml", {"address": "Sequence 1"}),
        call(13, "ma3_report", {"kind": "show"}), call(14, "ma3_setup_status", {}),
        {"jsonrpc": "2.0", "id": 15, "method": "resources/read",
         "params": {"uri": "ma3://sequences"}}))
    write("mcp_message", "broken", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\n[]\n[{\"jsonrpc\":\"2.0\","
          "\"id\":2,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\","
          "\"params\":{\"requestId\":2}}]\n{\"id\":123456789012345678901234567890,\"method\":\"x\"}\n"
          "\"\\ud800\"\n")


def xml():
    with open(os.path.join(ROOT, "src/xmltree/testdata/sequence_export.xml"), "rb") as f:
        export = f.read()
    # limit from the last two bytes, then the path text, then the document
    write("xml", "sequence_export", text("GMA3.Sequence.Cue") + export + bytes([0x00, 0x02]))
    write("xml", "namespaces", text("a.b") +
          b'<x:a xmlns:x="urn:x" x:k="1" k="2"><b>t &amp; &#x41;<![CDATA[<c>]]></b><b/><c k="v"/></x:a>'
          + bytes([0x40, 0x00]))
    write("xml", "broken", text("r") + b"<r a='1'><s><t>text</s>" + bytes([0x05, 0x00]))
    write("xml", "declaration", text("") + b'<?xml version="1.0" encoding="ISO-8859-1"?><r/>'
          + bytes([0x10, 0x00]))


def slice_():
    body = "".join("line %d: Cue %d Fade %d\n" % (i, i, i % 3) for i in range(1, 41))
    # rows, pattern, then the file; budget from two bytes, flags from the last
    write("slice", "range", text("11-20") + text("") + body.encode() + bytes([0xA1, 0x0F, 0x01]))
    write("slice", "grep", text("5-") + text("fade [12]") + body.encode() + bytes([0xFF, 0x00, 0x01]))
    write("slice", "tail", text("-3") + text("cue|LINE") + b"a\r\nb\n\n\nc\xff\n\n" +
          bytes([0x10, 0x00, 0x01]))
    write("slice", "bad", text("x-") + text("(") + b"only\n" + bytes([0x10, 0x00, 0x01]))
    write("slice", "big", text("30000-30010") + text("^l") + body.encode() + bytes([0x00, 0x10, 0x10]))


def answer():
    write("answer", "records", json.dumps({"id": "r1", "ok": True, "data": {
        "cues": [{"no": 1, "name": "Opening", "fade": 3.5}, {"no": 2.5, "name": "a\tb",
                                                             "part": {"x": 1}}]}}))
    write("answer", "scalar", '{"id":"r2","ok":true,"data":{"count":3,"name":"x<y>&z\\u2028"}}')
    write("answer", "failed", '{"id":"r3","ok":false,"error":"Sequence 9 not found"}')
    write("answer", "odd", '{"id":"r4","ok":true,"data":[1e308,-0.0,12345678901234567890,'
          '"\\ud800",[[[]]],{"":null}]}  ')


def cmdlog():
    write("cmdlog", "entries", "".join([
        '{"time":"2025-01-31T14:03:22.5123+01:30","kind":"write","command":"Go+ Exec 201","success":true}\n',
        '{"time":"2025-01-31T14:03:22Z","kind":"query","command":"list_cues","success":false,'
        '"error":"read-back timed out after 5000ms"}\n',
        '{"time":"2025-01-31T14:03:22.5123-08:00","kind":"write","command":"a\\tb\\nc\\u2028\\ufffd\\\\",'
        '"success":true}\n']))
    write("cmdlog", "torn", '{"time":"2025-01-31T14:03:22Z","kind":"write","command":"Go+",'
          '"success":true}\n{"time":"2025-01-31T1\n[1,2]\n{"time":7}\n\n')


def classify():
    for i, line in enumerate(["Delete Cue 1", "del seq 2 /nc", "Store Cue 1 /o", "List Sequence",
                              "Set Macro 1.2 Property \"Command\" \"Remove Fixture 1\"",
                              "Fixture 1 At 50; Move Preset 1.1 At 1.2", "Export \"x\" /Overwrite",
                              "Label Cue 1 \"Delete; me\""]):
        write("classify", "line%d" % i, line)


def manifest():
    asset = {"url": "https://example.invalid/tessaly-0.8.0-linux-x86_64.zip",
             "sha256": "a" * 64, "signature": "QUJD"}
    write("manifest", "newer", text("0.7.0") + text("0.8.0-rc.1") + text("linux-x86_64") +
          json.dumps({"version": "0.8.0", "assets": {"linux-x86_64": asset}}).encode())
    write("manifest", "prerelease", text("1.0.0-alpha.1") + text("1.0.0-alpha.beta") +
          text("darwin-arm64") + b'{"version":"1.0.0-alpha.2+build","assets":{"darwin-arm64":'
          b'{"url":"u","sha256":" AB ","signature":""}},"extra":[1]} trailing')
    write("manifest", "wrong_type", text("0.7") + text("0.7.0.1") + text("k") +
          b'{"version":7,"assets":[]}')


def unzip():
    def archive(build):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            build(z)
        return buf.getvalue()

    def entry(z, name, data=b"", mode=0o644, link=False):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        kind = stat.S_IFLNK if link else (stat.S_IFDIR if name.endswith("/") else stat.S_IFREG)
        info.external_attr = (kind | mode) << 16
        z.writestr(info, data)

    write("unzip", "app", archive(lambda z: (
        entry(z, "tessaly/", mode=0o755), entry(z, "tessaly/bin/tessaly", b"\x7fELF", 0o755),
        entry(z, "tessaly/share/readme.txt", b"hello"),
        entry(z, "tessaly/lib", b"bin", link=True),
        entry(z, "__MACOSX/._tessaly", b"x"))))
    write("unzip", "climb", archive(lambda z: (
        entry(z, "a/../../victim.txt", b"overwritten"), entry(z, "b", b"x"))))
    write("unzip", "link_out", archive(lambda z: (
        entry(z, "out", b"../victim.txt", link=True), entry(z, "in/x", b"y"))))
    write("unzip", "link_chain", archive(lambda z: (
        entry(z, "d/", mode=0o755), entry(z, "d/up", b"..", link=True),
        entry(z, "d/up2", b"up/..", link=True), entry(z, "e", b"d/up2/x", link=True))))
    write("unzip", "through_link", archive(lambda z: (
        entry(z, "l", b"sub", link=True), entry(z, "sub/", mode=0o755),
        entry(z, "l/f", b"via link"))))
    write("unzip", "absolute_dup", archive(lambda z: (
        entry(z, "/abs", b"x"), entry(z, "same", b"1"), entry(z, "same", b"2"),
        entry(z, "./", mode=0o755))))


mcp()
xml()
slice_()
answer()
cmdlog()
classify()
manifest()
unzip()
