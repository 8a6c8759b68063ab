"""Properties > Details, read back from each file's VERSIONINFO resource
as Windows shows it: the project's version in the fixed and the text
fields, the product and maker, the file's own name and what it is.
    version_info.py VERSION FILE..."""
import os
import sys

import pefile

FIELDS = ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
          "OriginalFilename", "ProductName", "ProductVersion")
VFT_APP, VFT_DLL = 1, 2


def check(version, path):
    problems = []
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return [f"{path}: no VERSIONINFO resource"]
    fixed = fixed[0]
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    major, minor, patch = (int(n) for n in version.split("."))
    expected = {"FileVersion": version, "ProductVersion": version,
                "OriginalFilename": os.path.basename(path)}
    for name in FIELDS:
        value = strings.get(name, "")
        if not value:
            problems.append(f"{path}: {name} is empty")
        elif name in expected and value != expected[name]:
            problems.append(f"{path}: {name} is '{value}', not '{expected[name]}'")
    for what, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                         ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        if (ms, ls) != (major << 16 | minor, patch << 16):
            problems.append(f"{path}: fixed {what} version "
                            f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}, not {version}.0")
    want_type = VFT_DLL if path.lower().endswith(".dll") else VFT_APP
    if fixed.FileType != want_type:
        problems.append(f"{path}: file type {fixed.FileType}, not {want_type}")
    if not problems:
        print(f"{os.path.basename(path)}: " + "; ".join(f"{n} {strings[n]}" for n in FIELDS))
    return problems


def main():
    version = sys.argv[1]
    problems = [p for path in sys.argv[2:] for p in check(version, path)]
    for problem in problems:
        print(problem)
    sys.exit(1 if problems or len(sys.argv) < 3 else 0)


main()
