#!/usr/bin/env python3
"""Tests of scripts/macho.py on small executables that the macOS cross build's Zig links here.

  python3 scripts/macho_test.py     (needs `scripts/install-deps macos`)
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import macho  # noqa: E402

ZIG = os.path.join(HERE, "zig")
MIN = "11.0"


def link(arch, out, *flags):
    src = os.path.join(os.path.dirname(out), "hello.c")
    with open(src, "w") as f:
        f.write('#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n')
    subprocess.run([os.path.join(ZIG, arch + "-macos-cc"), "-O2", src, "-o", out, *flags],
                   check=True)
    with open(out, "rb") as f:
        return f.read()


def lipo(out, *files):
    subprocess.run(["llvm-lipo-14", "-create", *files, "-output", out], check=True)
    with open(out, "rb") as f:
        return f.read()


class MachOTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(ZIG, "node_modules")):
            raise RuntimeError("no Zig in scripts/zig: run scripts/install-deps macos")
        cls.dir = tempfile.mkdtemp(prefix="tessaly-macho-test.")
        d = cls.dir
        cls.arm64 = link("aarch64", os.path.join(d, "arm64"))  # Zig signs it
        cls.x86_unsigned = link("x86_64", os.path.join(d, "x86"), "-Wl,-headerpad_max_install_names")
        cls.x86_tight = link("x86_64", os.path.join(d, "x86-tight"))
        cls.x86 = macho.sign(cls.x86_unsigned, "hello")
        with open(os.path.join(d, "x86-signed"), "wb") as f:
            f.write(cls.x86)
        cls.universal = lipo(os.path.join(d, "universal"), os.path.join(d, "arm64"),
                             os.path.join(d, "x86-signed"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_signed_universal_passes(self):
        self.assertEqual(macho.check(self.universal, MIN, ["arm64", "x86_64"]), [])

    def test_signature_is_read_by_llvm(self):
        # An independent reader sees the added load command where it points.
        path = os.path.join(self.dir, "x86-signed")
        out = subprocess.run(["llvm-objdump-14", "--macho", "--private-headers", path],
                             check=True, capture_output=True, text=True).stdout
        s = macho.Slice(self.x86)
        off, _ = s.find(macho.LC_CODE_SIGNATURE)[0]
        dataoff, datasize = struct.unpack_from("<II", s.data, off + 8)
        self.assertIn("LC_CODE_SIGNATURE", out)
        self.assertIn("dataoff %d" % dataoff, out)
        self.assertIn("datasize %d" % datasize, out)
        self.assertEqual(dataoff + datasize, len(self.x86))
        self.assertEqual(macho.verify_signature(s), "hello")

    def test_code_directory_matches_zigs(self):
        # The arm64 signature that Zig's linker wrote, rebuilt by our code: byte for byte.
        s = macho.Slice(self.arm64)
        off, _ = s.find(macho.LC_CODE_SIGNATURE)[0]
        dataoff, _ = struct.unpack_from("<II", s.data, off + 8)
        _, length, _ = struct.unpack_from(">III", s.data, dataoff)
        cd_at = struct.unpack_from(">I", s.data, dataoff + 16)[0]
        cd_len = struct.unpack_from(">I", s.data, dataoff + cd_at + 4)[0]
        theirs = bytes(s.data[dataoff + cd_at:dataoff + cd_at + cd_len])
        _, _, _, text_off, text_size = s.segment(b"__TEXT")
        ident = theirs[macho.CD_HEADER:].split(b"\0", 1)[0].decode()
        ours = macho.code_directory(bytes(s.data), dataoff, ident, text_off + text_size, True, 14)
        self.assertEqual(ours, theirs)

    def test_sign_leaves_no_room_refused(self):
        with self.assertRaisesRegex(macho.MachOError, "no room"):
            macho.sign(self.x86_tight, "hello")
        with self.assertRaisesRegex(macho.MachOError, "already signed"):
            macho.sign(self.arm64, "hello")

    def test_faults_are_named(self):
        def patched(data, arch, find, replace):
            # The slice's offset in the universal file, then the bytes replaced inside it.
            out = bytearray(data)
            count = struct.unpack_from(">I", out, 4)[0]
            for i in range(count):
                cpu, _, offset, size, _ = struct.unpack_from(">iiIII", out, 8 + 20 * i)
                if macho.CPU.get(cpu & 0xFFFFFFFF) == arch:
                    at = out.find(find, offset, offset + size)
                    self.assertGreaterEqual(at, 0)
                    out[at:at + len(find)] = replace
            return bytes(out)

        def minos(value):
            return struct.pack("<II", macho.PLATFORM_MACOS, value)

        def first_page(arch):
            # A byte of the slice's code, far from its header.
            s = macho.slices(self.universal)[arch]
            text = [o for o, c, _ in s.commands if c == macho.LC_SEGMENT_64][1]
            sect_off = struct.unpack_from("<I", s.data, text + 72 + 48)[0]
            return bytes(s.data[sect_off:sect_off + 8])

        x86_code = first_page("x86_64")
        flipped = bytes([x86_code[0] ^ 0xFF]) + x86_code[1:]
        unsigned = lipo(os.path.join(self.dir, "half-signed"), os.path.join(self.dir, "arm64"),
                        os.path.join(self.dir, "x86"))
        lib = b"/usr/lib/libSystem.B.dylib"
        cases = [
            ("changed code", patched(self.universal, "x86_64", x86_code, flipped),
             ["arm64", "x86_64"], "x86_64: page 0 (bytes 0-4095) does not match its hash"),
            ("later macOS", patched(self.universal, "arm64", minos(0xB0000), minos(0xC0000)),
             ["arm64", "x86_64"], "arm64: minimum macOS 12.0, not 11.0"),
            ("foreign import", patched(self.universal, "arm64", lib,
                                       b"/usr/lib/libc++.1.dylib".ljust(len(lib), b"\0")),
             ["arm64", "x86_64"], "arm64: imports /usr/lib/libc++.1.dylib"),
            ("no signature", unsigned, ["arm64", "x86_64"], "x86_64: no LC_CODE_SIGNATURE"),
            ("missing slice", self.arm64, ["arm64", "x86_64"], "x86_64: no such slice"),
            ("extra slice", self.universal, ["arm64"], "x86_64: a slice that was not asked for"),
            ("not Mach-O", b"#!/bin/sh\n", ["arm64"], "not a Mach-O executable"),
        ]
        for name, data, archs, want in cases:
            with self.subTest(name):
                problems = macho.check(data, MIN, archs)
                self.assertTrue(any(p.startswith(want) for p in problems), problems)

    def test_sign_command_keeps_mode_and_is_idempotent(self):
        path = os.path.join(self.dir, "cli")
        shutil.copy(os.path.join(self.dir, "x86"), path)
        os.chmod(path, 0o751)
        for _ in range(2):  # the second run finds it signed and leaves it
            self.assertEqual(macho.main(["sign", path]), 0)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), macho.sign(self.x86_unsigned, "cli"))
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o751)


if __name__ == "__main__":
    unittest.main(verbosity=2)
