"""Writes the RECORD of an installed distribution: each file's path relative
to the site directory, its SHA-256 digest (urlsafe base64, unpadded) and its
size, as installed; RECORD itself without either.

usage: write_record.py SITE_DIR DIST_INFO_DIR FILE..."""
import base64
import csv
import hashlib
import pathlib
import sys


def main(site, dist_info, files):
    site = pathlib.Path(site)
    rows = []
    for name in files:
        data = (site / name).read_bytes()
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        rows.append((name, f"sha256={digest}", str(len(data))))
    rows.append((f"{dist_info}/RECORD", "", ""))
    with open(site / dist_info / "RECORD", "w", newline="") as record:
        csv.writer(record, lineterminator="\n").writerows(rows)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
