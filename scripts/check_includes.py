#!/usr/bin/env python3
"""Refuses includes that reach around the layers (docs/ARCHITECTURE.md).

The build already refuses a project header of a layer a target does not
link. What it cannot see, this does:

- an include with ".." in it, anywhere in the tree (it names a file by where
  it lies instead of by its layer);
- in src/ and tools/, a third-party header outside the folders that own its
  library: zlib, libcurl, Duktape, libgcrypt, Qt and the Windows headers.

Prints one "FILE:LINE: error: ..." line a finding and exits 1 when there is
any; scripts/lint.sh runs it.

    scripts/check_includes.py [ROOT]
"""
import fnmatch
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# The Windows SDK headers the tree uses or is likely to reach for.
WINDOWS_HEADERS = {
    "windows.h", "winsock2.h", "ws2tcpip.h", "wininet.h", "winhttp.h", "shellapi.h",
    "shlobj.h", "shlwapi.h", "shobjidl.h", "commctrl.h", "commdlg.h", "gdiplus.h", "ole2.h",
    "olectl.h", "oleauto.h", "objbase.h", "objidl.h", "exdisp.h", "mshtml.h", "mmsystem.h",
    "restartmanager.h", "tlhelp32.h", "psapi.h", "winternl.h", "uxtheme.h", "dwmapi.h",
    "winuser.h", "winbase.h", "wincrypt.h", "winreg.h", "io.h", "direct.h", "process.h",
}


def owner(header):
    """The library a system header belongs to, or None for the standard ones."""
    name = header.lower()
    if name == "zlib.h" or name == "zconf.h":
        return "zlib"
    if name.startswith("curl/"):
        return "libcurl"
    if name.startswith("duk"):
        return "Duktape"
    if name in ("gcrypt.h", "gpg-error.h", "gpgrt.h"):
        return "libgcrypt"
    if re.match(r"^Q[A-Za-z]", header) or header.startswith("Qt"):
        return "Qt"
    if name in WINDOWS_HEADERS:
        return "Windows"
    return None


# Where each library may be included: patterns of paths from the root.
ALLOWED = {
    # The platform layer's inflater, checksum and zlib-stream code, and the
    # storage writers that deflate as they write.
    "zlib": ["src/platform/inflate.cc", "src/platform/crc32.cc", "src/platform/deflate.cc",
             "src/storage/frame.cc", "src/storage/storage_rgz.cc"],
    "libcurl": ["src/pipeline/curl/*"],
    "Duktape": ["src/script/*"],
    # The platform layer's one-time set-up and its SHA-256, and the release
    # layer's signatures; no other layer sees a libgcrypt type.
    "libgcrypt": ["src/platform/crypto_init.cc", "src/platform/sha256.cc", "src/release/*"],
    "Qt": ["src/ui/qt/*", "src/app/*"],
    "Windows": ["src/*/win32/*", "src/app/win32_*"],
}

WHERE = {
    "zlib": "the platform layer's inflater, checksum and deflate code and storage's writers "
            "(src/platform, src/storage)",
    "libcurl": "src/pipeline/curl",
    "Duktape": "src/script",
    "libgcrypt": "the platform layer's set-up and SHA-256 (src/platform/crypto_init.cc, "
                 "sha256.cc) and src/release",
    "Qt": "src/ui/qt and src/app",
    "Windows": "the win32 folders",
}


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    findings = []
    for folder in ("src", "tools", "tests", "bench"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cc", ".h") or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            layered = folder in ("src", "tools")
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, header = match.groups()
                if ".." in pathlib.PurePosixPath(header).parts:
                    findings.append(f"{relative}:{number}: error: relative include \"{header}\": "
                                    "name a header by its layer (\"layer/name.h\")")
                    continue
                if quote != "<" or not layered:
                    continue
                library = owner(header)
                if library and not any(fnmatch.fnmatch(relative, pattern)
                                       for pattern in ALLOWED[library]):
                    findings.append(f"{relative}:{number}: error: <{header}> belongs to "
                                    f"{library}; only {WHERE[library]} may include it")
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
