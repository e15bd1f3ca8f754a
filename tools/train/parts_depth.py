#!/usr/bin/python3
"""Stage count of a nose or mouth cascade, chosen on the training people held out of boosting.

  parts_depth.py REPORT [INBOX_FLOOR [SEARCH_FLOOR]]

REPORT is the NAME.txt that `sp-train parts ... holdout=1` writes. Stages are kept from the first
on while the held-out people's hit rate inside their part boxes stays at or above INBOX_FLOOR
(default 0.85) and, from the third stage on (the search needs three), the feature search on their
faces still finds the part in at least SEARCH_FLOOR of them (default 0.9). Prints the count; exits
1 when fewer than three stages qualify. Only held-out columns are read, never validation ones.
"""
import sys


def main():
    path = sys.argv[1]
    inbox = float(sys.argv[2]) if len(sys.argv) > 2 else 0.85
    search = float(sys.argv[3]) if len(sys.argv) > 3 else 0.9
    header, rows = None, []
    for line in open(path):
        if line.startswith("| stage"):
            header = [c.strip() for c in line.strip().strip("|").split("|")]
        elif header and line.startswith("| ") and line[2].isdigit():
            rows.append(dict(zip(header, [c.strip() for c in line.strip().strip("|").split("|")])))
    keep = 0
    for r in rows:
        held = float(r["held-out people"])
        found = r["search held-out: hit, misplaced"]
        ok = held >= inbox and (found == "-" or float(found.split(",")[0]) >= search)
        if not ok:
            break
        keep += 1
    print(keep)
    return 0 if keep >= 3 else 1


if __name__ == "__main__":
    sys.exit(main())
