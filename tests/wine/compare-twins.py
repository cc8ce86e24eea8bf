#!/usr/bin/env python3
"""Compares the shipped 32-bit Korvanta.exe with its 64-bit twin, which runs
the Windows tests in its place on hosts that cannot start 32-bit programs:
both must import the same functions from the same DLLs and carry the same
resources, so what the tests show of the twin holds for the shipped program.

    compare-twins.py EXE32 EXE64

Allowed differences, and only these:
- the names the mingw-w64 C runtime's start-up code imports on one
  architecture only (listed below);
- the manifest names its own processor architecture (x86 against amd64).
Needs i686-w64-mingw32- and x86_64-w64-mingw32-objdump and -windres.
"""
import os
import struct
import subprocess
import sys
import tempfile

TOOLS = {"32": "i686-w64-mingw32-", "64": "x86_64-w64-mingw32-"}

# Imported on one architecture only, by the runtime rather than by our code:
# the 32-bit libgcc looks its unwinder DLL up at start (LoadLibraryA,
# GetProcAddress, ...), the 64-bit runtime has table-based exception handling
# (__C_specific_handler), and each reaches msvcrt's globals its own way. The
# file layer's UTF-16 paths live in std::wstring, whose clean-up on an
# allocation failure links each architecture's own unwinder: setjmp-based on
# 32-bit (_setjmp3), the unwind tables' Rtl* walk on 64-bit.
RUNTIME_ONLY = {
    "32": {
        ("kernel32.dll", n)
        for n in ("FreeLibrary", "GetModuleHandleW", "GetProcAddress", "LoadLibraryA")
    }
    | {
        ("msvcrt.dll", n)
        for n in (
            "__mb_cur_max",
            "__p__acmdln",
            "__p__commode",
            "__p__fmode",
            "_iob",
            "atoi",
            "setlocale",
            "strchr",
            "_setjmp3",
        )
    },
    "64": {
        ("kernel32.dll", n)
        for n in (
            "__C_specific_handler",
            "RtlCaptureContext",
            "RtlLookupFunctionEntry",
            "RtlUnwindEx",
            "RtlVirtualUnwind",
        )
    }
    | {
        ("msvcrt.dll", n)
        for n in (
            "___lc_codepage_func",
            "___mb_cur_max_func",
            "__iob_func",
            "_acmdln",
            "_commode",
            "_fmode",
            "_setjmp",
        )
    },
}

RT_MANIFEST = 24


def imports(arch, exe):
    """{(dll, function)} from objdump's import tables."""
    out = subprocess.run(
        [TOOLS[arch] + "objdump", "-p", exe],
        check=True,
        stdout=subprocess.PIPE,
        universal_newlines=True,
    ).stdout
    found, dll = set(), None
    for line in out.splitlines():
        if "DLL Name:" in line:
            dll = line.split("DLL Name:")[1].strip().lower()
        elif not line.strip():
            continue
        elif (
            dll
            and line.startswith("\t")
            and len(line.split()) >= 3
            and all(c in "0123456789abcdef" for c in line.split()[0])
        ):
            found.add((dll, line.split()[2]))
        elif not line.startswith("\t"):
            dll = None
    return found


def resources(arch, exe):
    """{(type, name, language): data} from the .res file windres makes of the exe."""
    with tempfile.TemporaryDirectory() as scratch:
        res = os.path.join(scratch, "exe.res")
        subprocess.run(
            [TOOLS[arch] + "windres", "-J", "coff", "-O", "res", "-i", exe, "-o", res], check=True
        )
        data = open(res, "rb").read()
    found, pos = {}, 0
    while pos + 8 <= len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        field = pos + 8

        def name_or_id(at):
            if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
                return struct.unpack_from("<H", data, at + 2)[0], at + 4
            end = at
            while struct.unpack_from("<H", data, end)[0] != 0:
                end += 2
            return data[at:end].decode("utf-16-le"), end + 2

        rtype, field = name_or_id(field)
        name, field = name_or_id(field)
        field = (field + 3) & ~3
        language = struct.unpack_from("<H", data, field + 6)[0]
        body = data[pos + header_size : pos + header_size + data_size]
        if data_size:  # the .res file starts with an empty entry
            found[(rtype, name, language)] = body
        pos = (pos + header_size + data_size + 3) & ~3
    return found


def main():
    exe32, exe64 = sys.argv[1:3]
    failed = False

    imp = {"32": imports("32", exe32), "64": imports("64", exe64)}
    for arch, other in (("32", "64"), ("64", "32")):
        only = imp[arch] - imp[other] - RUNTIME_ONLY[arch]
        for dll, name in sorted(only):
            print("FAIL: only the %s-bit program imports %s!%s" % (arch, dll, name))
            failed = True
    dlls = {"32": {d for d, _ in imp["32"]}, "64": {d for d, _ in imp["64"]}}
    if dlls["32"] != dlls["64"]:
        print("FAIL: the DLLs differ: %s against %s" % (sorted(dlls["32"]), sorted(dlls["64"])))
        failed = True

    res = {"32": resources("32", exe32), "64": resources("64", exe64)}
    if set(res["32"]) != set(res["64"]):
        print(
            "FAIL: resources differ: %s against %s"
            % (sorted(res["32"], key=str), sorted(res["64"], key=str))
        )
        failed = True
    for key in sorted(set(res["32"]) & set(res["64"]), key=str):
        a, b = res["32"][key], res["64"][key]
        if key[0] == RT_MANIFEST:
            a = a.replace(b'processorArchitecture="x86"', b'processorArchitecture="ARCH"')
            b = b.replace(b'processorArchitecture="amd64"', b'processorArchitecture="ARCH"')
        if a != b:
            print("FAIL: resource type %s name %s language %s differs" % key)
            failed = True
    if not res["32"]:
        print("FAIL: no resources found")
        failed = True

    if not failed:
        print(
            "ok: %s and %s import the same %d functions from %s (runtime start-up aside) "
            "and carry the same %d resources (the manifest's architecture aside)"
            % (
                exe32,
                exe64,
                len(imp["32"] & imp["64"]),
                ", ".join(sorted(dlls["32"])),
                len(res["32"]),
            )
        )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
