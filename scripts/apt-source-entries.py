#!/usr/bin/env python3
"""Prints deb-src entries (deb822) for the machine's own Debian apt entries.

Reads /etc/apt/sources.list and /etc/apt/sources.list.d (one-line .list files
and deb822 .sources files) and keeps the binary entries that are enabled and
trusted through Debian's archive keyring (or the system keyring), so a private
apt configuration can fetch source packages from the same archives while the
machine's own sources stay as they are.
"""
import pathlib
import sys

APT_ETC = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/etc/apt")
DEBIAN_KEYRING = "debian-archive-keyring"


def one_line_entries(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line.startswith("deb "):
            continue
        words = line.split()[1:]
        options = {}
        if words and words[0].startswith("["):
            option_words = []
            while words:
                word = words.pop(0)
                option_words.append(word.strip("[]"))
                if word.endswith("]"):
                    break
            for option in option_words:
                if "=" in option:
                    key, value = option.split("=", 1)
                    options[key] = value
        if len(words) < 2:
            continue
        yield {
            "URIs": words[0],
            "Suites": words[1],
            "Components": " ".join(words[2:]),
            "Signed-By": options.get("signed-by", ""),
        }


def deb822_entries(text):
    for stanza in text.split("\n\n"):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key.strip()] = value.strip()
        if "deb" not in fields.get("Types", "").split():
            continue
        if fields.get("Enabled", "yes").lower() == "no":
            continue
        yield fields


def entries():
    files = [APT_ETC / "sources.list"]
    parts = APT_ETC / "sources.list.d"
    if parts.is_dir():
        files += sorted(parts.iterdir())
    for path in files:
        if not path.is_file():
            continue
        if path.suffix == ".list" or path.name == "sources.list":
            yield from one_line_entries(path.read_text())
        elif path.suffix == ".sources":
            yield from deb822_entries(path.read_text())


NETWORK_SCHEMES = ("http://", "https://", "file:/")


def main():
    seen = set()
    printed = 0
    for entry in entries():
        signed_by = entry.get("Signed-By", "")
        if signed_by and DEBIAN_KEYRING not in signed_by:
            continue
        # A CD or DVD entry has no source packages.
        uris = [uri for uri in entry["URIs"].split() if uri.startswith(NETWORK_SCHEMES)]
        if not uris:
            continue
        entry = dict(entry, URIs=" ".join(uris))
        key = (entry["URIs"], entry["Suites"], entry.get("Components", ""))
        if key in seen:
            continue
        seen.add(key)
        print("Types: deb-src")
        for field in ("URIs", "Suites", "Components", "Signed-By"):
            if entry.get(field):
                print(f"{field}: {entry[field]}")
        print()
        printed += 1
    if printed == 0:
        sys.exit("no Debian apt entries found under " + str(APT_ETC))


main()
