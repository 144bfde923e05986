#!/usr/bin/env python3
"""An independent reader of freedesktop.org trash records: checks the layout rules and prints the
original path (URL-decoded) and the deletion date, one per line. Exit status 1 on a broken record."""
import re
import sys
import urllib.parse


def read(path):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    if not lines or lines[0] != "[Trash Info]":
        raise ValueError("first line must be the [Trash Info] group")
    values = {}
    for line in lines[1:]:
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            break
        key, sep, value = line.partition("=")
        if not sep:
            raise ValueError("line without '=': %r" % line)
        values.setdefault(key, value)
    if "Path" not in values or "DeletionDate" not in values:
        raise ValueError("Path and DeletionDate are required")
    raw = values["Path"]
    if re.search(r"[^A-Za-z0-9\-._~!$&'()*+,;=:@/%]", raw):
        raise ValueError("Path holds characters that must be escaped: %r" % raw)
    if not re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}", values["DeletionDate"]):
        raise ValueError("DeletionDate is not YYYY-MM-DDThh:mm:ss")
    return urllib.parse.unquote(raw), values["DeletionDate"]


if __name__ == "__main__":
    try:
        original, date = read(sys.argv[1])
    except (OSError, ValueError, UnicodeDecodeError) as e:
        print(e, file=sys.stderr)
        sys.exit(1)
    print(original)
    print(date)
