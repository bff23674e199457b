# SPDX-License-Identifier: GPL-2.0-or-later
"""The Windows module's version resource, as the project configures it
(cmake/qel-for-obs.rc.in), compiled by the MinGW resource compiler and read
back from the compiled resource: what Windows shows in the file's properties.
No Windows build is made here; this is the part of one that can be checked."""

import struct

from release_files import project_version, run

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD
MODULE_ID = "qel-for-obs"
COMPANY = "Kelvarin Studios"


def align4(offset):
    return (offset + 3) & ~3


def resources(data):
    """(type, name, bytes) of each resource in a .res file; ordinal type and name only."""
    found, pos = [], 0
    while pos + 8 <= len(data):
        size, header_size = struct.unpack_from("<II", data, pos)
        kind_marker, kind, name_marker, name = struct.unpack_from("<HHHH", data, pos + 8)
        # The compiler writes ordinals for both (0xFFFF, then the number).
        if kind_marker == 0xFFFF and name_marker == 0xFFFF:
            found.append((kind, name, data[pos + header_size:pos + header_size + size]))
        pos = align4(pos + header_size + size)
    return found


def utf16z(data, pos):
    """A NUL-terminated UTF-16 string at pos, and the offset after it."""
    end = pos
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def version_block(data, pos=0):
    """One block of a VS_VERSIONINFO tree: (key, value, children)."""
    length, value_length, text = struct.unpack_from("<HHH", data, pos)
    key, after = utf16z(data, pos + 6)
    value_at = align4(after)
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    if text:
        value = value.decode("utf-16-le").rstrip("\0")
    children, child = [], align4(value_at + value_size)
    while child < pos + length:
        block = version_block(data, child)
        children.append(block[:3])
        child = align4(block[3])
    return key, value, children, pos + length


def version_number(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def test_the_version_resource_compiles_and_carries_the_release(configured, tmp_path):
    build, _ = configured
    compiled = tmp_path / "qel-for-obs.res"
    # cpp stands in for the MinGW C compiler's preprocessor, which is all
    # windres asks of it here.
    run("x86_64-w64-mingw32-windres", "--preprocessor=cpp", "--input-format=rc", "--output-format=res",
        "-i", build / "src" / "qel-for-obs.rc", "-o", compiled)

    versions = [(name, body) for kind, name, body in resources(compiled.read_bytes()) if kind == RT_VERSION]
    assert [name for name, _ in versions] == [1]
    key, fixed, children, _ = version_block(versions[0][1])
    assert key == "VS_VERSION_INFO"

    major, minor, patch = (int(n) for n in project_version().split("."))
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == FIXED_SIGNATURE
    assert version_number(file_ms, file_ls) == (major, minor, patch, 0)
    assert version_number(product_ms, product_ls) == (major, minor, patch, 0)

    blocks = {k: grandchildren for k, _, grandchildren in children}
    (language, _, strings), = blocks["StringFileInfo"]
    assert language == "040904b0"  # US English, Unicode
    assert {k: v for k, v, _ in strings} == {
        "CompanyName": COMPANY,
        "FileDescription": MODULE_ID,
        "FileVersion": project_version(),
        "InternalName": MODULE_ID,
        "OriginalFilename": MODULE_ID,
        "ProductName": MODULE_ID,
        "ProductVersion": project_version(),
    }
    (translation_key, translation, _), = blocks["VarFileInfo"]
    assert (translation_key, struct.unpack("<HH", translation)) == ("Translation", (0x409, 1200))
