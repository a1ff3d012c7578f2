#!/usr/bin/env python3
"""Compares two folders of products byte for byte, except the time of the run.

    python3 bench/same_products.py FOLDER_A FOLDER_B

Every file of either folder must be in both. The bytes that are masked, in
both files alike and keeping every length (so every other byte is compared
at its own place):
  - the date and time in "updated YYYY-MM-DDThh:mm:ss" (the comment that
    cfitsio's checksum routine writes on CHECKSUM and DATASUM cards),
  - the value of a DATE card ('YYYY-MM-DDThh:mm:ss'),
  - the 16-character value of a CHECKSUM card, which encodes the header
    with those comments in it.
DATASUM values are compared as they stand: they cover the data alone.
Prints each file that differs (and where) and exits 1 when any does.
"""
import os
import re
import sys

MASKS = [
    (re.compile(rb"updated \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d"), b"updated YYYY-MM-DDThh:mm:ss"),
    (re.compile(rb"(?<=DATE    = ')\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?=')"), b"YYYY-MM-DDThh:mm:ss"),
    (re.compile(rb"(?<=CHECKSUM= ')[!-~]{16}(?=')"), b"x" * 16),
]


def masked(data):
    count = 0
    for pattern, fill in MASKS:
        data, n = pattern.subn(fill, data)
        count += n
    return data, count


def files_of(root):
    out = set()
    for folder, _, names in os.walk(root):
        for name in names:
            out.add(os.path.relpath(os.path.join(folder, name), root))
    return out


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip())
        return 2
    a, b = sys.argv[1], sys.argv[2]
    fa, fb = files_of(a), files_of(b)
    bad = 0
    for name in sorted(fa ^ fb):
        print(f"only in {a if name in fa else b}: {name}")
        bad += 1
    same = exact = 0
    masks = 0
    for name in sorted(fa & fb):
        with open(os.path.join(a, name), "rb") as f:
            da = f.read()
        with open(os.path.join(b, name), "rb") as f:
            db = f.read()
        if da == db:
            exact += 1
            continue
        ma, na = masked(da)
        mb, nb = masked(db)
        if ma == mb and len(da) == len(db):
            same += 1
            masks += na
            continue
        bad += 1
        if len(da) != len(db):
            print(f"differs: {name} ({len(da)} and {len(db)} bytes)")
        else:
            at = next(i for i in range(len(ma)) if ma[i] != mb[i])
            print(f"differs: {name} (first at byte {at}, card {at // 80 + 1})")
    print(f"{exact} files identical, {same} identical but for the time of the run "
          f"({masks} masked fields), {bad} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
