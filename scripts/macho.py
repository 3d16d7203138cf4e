#!/usr/bin/env python3
"""Mach-O checks and ad-hoc signing for the macOS cross build (docs/macos.md).

  macho.py sign <file> [identifier]   give a thin 64-bit executable without a code signature an
                                      ad-hoc one (the form Apple's and Zig's linkers write)
  macho.py check <file> <min macOS> <arch>...
                                      for each named slice of a universal (or thin) executable:
                                      the minimum macOS in LC_BUILD_VERSION, imports from
                                      libSystem only, and an ad-hoc signature whose page hashes
                                      match the slice's bytes

Zig's linker signs arm64 executables itself (arm64 code without a signature is killed at
start) but not x86_64 ones; `sign` leaves a signed file as it is.
"""

import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
FAT_MAGIC = 0xCAFEBABE
MH_EXECUTE = 2
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
LC_BUILD_VERSION = 0x32
LC_REQ_DYLD = 0x80000000
# Load commands naming a library the executable needs.
DYLIB_COMMANDS = {0xC: "LC_LOAD_DYLIB", 0x18 | LC_REQ_DYLD: "LC_LOAD_WEAK_DYLIB",
                  0x1F | LC_REQ_DYLD: "LC_REEXPORT_DYLIB", 0x20: "LC_LAZY_LOAD_DYLIB",
                  0x23 | LC_REQ_DYLD: "LC_LOAD_UPWARD_DYLIB"}
CPU = {0x01000007: "x86_64", 0x0100000C: "arm64"}
PAGE = {"x86_64": 0x1000, "arm64": 0x4000}  # segment alignment
PLATFORM_MACOS = 1

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000
CS_HASHTYPE_SHA256 = 2
CS_EXECSEG_MAIN_BINARY = 0x1
CD_VERSION = 0x20400  # with the executable segment's fields
CD_HEADER = 88
SIGN_PAGE_SHIFT = 12  # 4 KiB pages of hashes, as Apple's linker uses for x86_64


class MachOError(Exception):
    pass


def align(n, a):
    return (n + a - 1) // a * a


class Slice:
    """A thin 64-bit little-endian Mach-O file held in memory."""

    def __init__(self, data):
        self.data = bytearray(data)
        if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
            raise MachOError("not a 64-bit Mach-O file")
        (_, cpu, _, self.filetype, self.ncmds, self.sizeofcmds, _, _) = struct.unpack_from(
            "<IiiIIIII", data, 0)
        self.arch = CPU.get(cpu & 0xFFFFFFFF, "cpu %#x" % (cpu & 0xFFFFFFFF))
        self.commands = []  # (offset, cmd, size)
        off = 32
        for _ in range(self.ncmds):
            if off + 8 > 32 + self.sizeofcmds:
                raise MachOError("load commands run past their size")
            cmd, size = struct.unpack_from("<II", data, off)
            if size < 8 or off + size > 32 + self.sizeofcmds:
                raise MachOError("load command %#x has a bad size" % cmd)
            self.commands.append((off, cmd, size))
            off += size

    def segment(self, name):
        for off, cmd, _ in self.commands:
            if cmd == LC_SEGMENT_64 and self.data[off + 8:off + 24].rstrip(b"\0") == name:
                vmaddr, vmsize, fileoff, filesize = struct.unpack_from("<QQQQ", self.data, off + 24)
                return off, vmaddr, vmsize, fileoff, filesize
        raise MachOError("no segment " + name.decode())

    def first_section_offset(self):
        first = len(self.data)
        for off, cmd, _ in self.commands:
            if cmd != LC_SEGMENT_64:
                continue
            nsects = struct.unpack_from("<I", self.data, off + 64)[0]
            for s in range(nsects):
                so = off + 72 + 80 * s
                size, offset = struct.unpack_from("<QI", self.data, so + 40)
                flags = struct.unpack_from("<I", self.data, so + 64)[0]
                zerofill = flags & 0xFF in (0x1, 0xC, 0x12)  # S_ZEROFILL, S_GB_ZEROFILL, TLS
                if size and offset and not zerofill:
                    first = min(first, offset)
        return first

    def find(self, wanted):
        return [(off, size) for off, cmd, size in self.commands if cmd == wanted]

    def min_macos(self):
        found = self.find(LC_BUILD_VERSION)
        if len(found) != 1:
            raise MachOError("%d LC_BUILD_VERSION commands, not 1" % len(found))
        platform, minos = struct.unpack_from("<II", self.data, found[0][0] + 8)
        if platform != PLATFORM_MACOS:
            raise MachOError("LC_BUILD_VERSION names platform %d, not macOS" % platform)
        return "%d.%d" % (minos >> 16, (minos >> 8) & 0xFF) + (
            ".%d" % (minos & 0xFF) if minos & 0xFF else "")

    def imports(self):
        out = []
        for off, cmd, size in self.commands:
            if cmd in DYLIB_COMMANDS:
                name_off = struct.unpack_from("<I", self.data, off + 8)[0]
                raw = bytes(self.data[off + name_off:off + size])
                out.append(raw.split(b"\0", 1)[0].decode("utf-8", "replace"))
        return out


def code_directory(data, code_limit, identifier, exec_limit, main_binary, page_shift):
    """The CodeDirectory blob of an ad-hoc signature over data[:code_limit]."""
    page = 1 << page_shift
    ident = identifier.encode() + b"\0"
    slots = (code_limit + page - 1) // page
    hashes = b"".join(hashlib.sha256(data[i:min(i + page, code_limit)]).digest()
                      for i in range(0, code_limit, page))
    length = CD_HEADER + len(ident) + len(hashes)
    header = struct.pack(">IIIIIIIIIBBBBIIIIQQQQ", CSMAGIC_CODEDIRECTORY, length, CD_VERSION,
                         CS_ADHOC | CS_LINKER_SIGNED, CD_HEADER + len(ident), CD_HEADER, 0, slots,
                         code_limit, 32, CS_HASHTYPE_SHA256, 0, page_shift, 0, 0, 0, 0, 0, 0,
                         exec_limit, CS_EXECSEG_MAIN_BINARY if main_binary else 0)
    assert len(header) == CD_HEADER
    return header + ident + hashes


def sign(data, identifier):
    """data (a thin executable without a signature) with an ad-hoc signature added."""
    s = Slice(data)
    if s.find(LC_CODE_SIGNATURE):
        raise MachOError("already signed")
    if s.filetype != MH_EXECUTE:
        raise MachOError("not an executable")
    header_end = 32 + s.sizeofcmds
    if s.first_section_offset() - header_end < 16:
        raise MachOError("no room for a load command after the header (link with "
                         "-headerpad_max_install_names)")
    seg_off, _, _, le_fileoff, le_filesize = s.segment(b"__LINKEDIT")
    if le_fileoff + le_filesize != len(data):
        raise MachOError("__LINKEDIT does not end the file")
    code_limit = align(len(data), 16)
    _, _, _, text_fileoff, text_filesize = s.segment(b"__TEXT")
    slots = (code_limit + (1 << SIGN_PAGE_SHIFT) - 1) >> SIGN_PAGE_SHIFT
    blob = 20 + CD_HEADER + len(identifier) + 1 + 32 * slots
    size = align(blob, 16)

    out = bytearray(data) + b"\0" * (code_limit - len(data))
    struct.pack_into("<II", out, 16, s.ncmds + 1, s.sizeofcmds + 16)
    struct.pack_into("<IIII", out, header_end, LC_CODE_SIGNATURE, 16, code_limit, size)
    filesize = code_limit + size - le_fileoff
    struct.pack_into("<Q", out, seg_off + 32, align(filesize, PAGE.get(s.arch, 0x4000)))  # vmsize
    struct.pack_into("<Q", out, seg_off + 48, filesize)
    cd = code_directory(bytes(out), code_limit, identifier, text_fileoff + text_filesize, True,
                        SIGN_PAGE_SHIFT)
    superblob = struct.pack(">IIIII", CSMAGIC_EMBEDDED_SIGNATURE, blob, 1, 0, 20) + cd
    return bytes(out + superblob + b"\0" * (size - blob))


def verify_signature(s):
    """Raises MachOError unless s carries a valid ad-hoc signature over its bytes."""
    found = s.find(LC_CODE_SIGNATURE)
    if len(found) != 1:
        raise MachOError("no LC_CODE_SIGNATURE" if not found else "several LC_CODE_SIGNATURE")
    dataoff, datasize = struct.unpack_from("<II", s.data, found[0][0] + 8)
    _, _, _, le_fileoff, le_filesize = s.segment(b"__LINKEDIT")
    if not (le_fileoff <= dataoff and dataoff + datasize <= le_fileoff + le_filesize
            and dataoff + datasize <= len(s.data)):
        raise MachOError("the signature lies outside __LINKEDIT")
    sig = bytes(s.data[dataoff:dataoff + datasize])
    magic, length, count = struct.unpack_from(">III", sig, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > datasize:
        raise MachOError("the signature is not an embedded signature blob")
    cd_at = None
    for i in range(count):
        kind, off = struct.unpack_from(">II", sig, 12 + 8 * i)
        if kind == 0:
            cd_at = off
    if cd_at is None:
        raise MachOError("the signature has no code directory")
    (cmagic, clen, version, flags, hash_off, ident_off, nspecial, nslots, code_limit, hash_size,
     hash_type, _, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", sig, cd_at)
    if cmagic != CSMAGIC_CODEDIRECTORY or cd_at + clen > length:
        raise MachOError("bad code directory")
    if not flags & CS_ADHOC:
        raise MachOError("the signature is not ad hoc (flags %#x)" % flags)
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        raise MachOError("code directory hash type %d, size %d: not SHA-256" % (hash_type, hash_size))
    if code_limit != dataoff:
        raise MachOError("the code directory covers %d bytes, the signature starts at %d"
                         % (code_limit, dataoff))
    page = 1 << page_shift
    if nslots != (code_limit + page - 1) // page:
        raise MachOError("%d page hashes for %d bytes" % (nslots, code_limit))
    cd = sig[cd_at:cd_at + clen]
    ident = cd[ident_off:].split(b"\0", 1)[0]
    if not ident:
        raise MachOError("the code directory has no identifier")
    for i in range(nslots):
        want = cd[hash_off + 32 * i:hash_off + 32 * (i + 1)]
        got = hashlib.sha256(bytes(s.data[i * page:min((i + 1) * page, code_limit)])).digest()
        if want != got:
            raise MachOError("page %d (bytes %d-%d) does not match its hash"
                             % (i, i * page, min((i + 1) * page, code_limit) - 1))
    del version, nspecial
    return ident.decode("utf-8", "replace")


def slices(data):
    """{arch: Slice} of a universal or thin file."""
    if len(data) >= 8 and struct.unpack_from(">I", data, 0)[0] == FAT_MAGIC:
        out = {}
        count = struct.unpack_from(">I", data, 4)[0]
        for i in range(count):
            _, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            s = Slice(data[offset:offset + size])
            out[s.arch] = s
        return out
    s = Slice(data)
    return {s.arch: s}


ALLOWED_IMPORTS = {"/usr/lib/libSystem.B.dylib"}


def check(data, min_macos, archs):
    """The problems found, one line each; empty when every slice passes."""
    problems = []
    try:
        found = slices(data)
    except (MachOError, struct.error) as e:
        return ["not a Mach-O executable: %s" % e]
    for arch in sorted(set(found) - set(archs)):
        problems.append("%s: a slice that was not asked for" % arch)
    for arch in archs:
        s = found.get(arch)
        if s is None:
            problems.append("%s: no such slice" % arch)
            continue
        try:
            if s.filetype != MH_EXECUTE:
                problems.append("%s: not an executable (file type %d)" % (arch, s.filetype))
            got = s.min_macos()
            if got != min_macos:
                problems.append("%s: minimum macOS %s, not %s" % (arch, got, min_macos))
            for name in s.imports():
                if name not in ALLOWED_IMPORTS:
                    problems.append("%s: imports %s (only libSystem may be imported)" % (arch, name))
            verify_signature(s)
        except (MachOError, struct.error) as e:
            problems.append("%s: %s" % (arch, e))
    return problems


def main(argv):
    if len(argv) >= 2 and argv[0] == "sign":
        path = argv[1]
        with open(path, "rb") as f:
            data = f.read()
        if Slice(data).find(LC_CODE_SIGNATURE):
            return 0  # the linker signed it
        identifier = argv[2] if len(argv) > 2 else path.rsplit("/", 1)[-1]
        signed = sign(data, identifier)
        with open(path + ".signing", "wb") as f:
            f.write(signed)
        import os
        os.chmod(path + ".signing", os.stat(path).st_mode)
        os.replace(path + ".signing", path)
        return 0
    if len(argv) >= 4 and argv[0] == "check":
        with open(argv[1], "rb") as f:
            data = f.read()
        problems = check(data, argv[2], argv[3:])
        for p in problems:
            print("%s: %s" % (argv[1], p), file=sys.stderr)
        if not problems:
            print("%s: %s: minimum macOS %s, imports libSystem only, ad-hoc signature valid"
                  % (argv[1], " + ".join(argv[3:]), argv[2]))
        return 1 if problems else 0
    print(__doc__.strip().split("\n\n")[0], file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (MachOError, OSError) as e:
        print("macho.py: %s" % e, file=sys.stderr)
        sys.exit(1)
