#!/usr/bin/python3
"""Stage count of a feature-search cascade (eye, nose or mouth), chosen on the training people held
out of boosting.

  search_depth.py REPORT

REPORT is the NAME.txt that `sp-train eyetrain` or `sp-train partsearch` writes with holdids: per
stage, the share of the held-out people's eyes or parts that the library's search places within
0.10 of the inter-ocular distance. The count is the first stage at which that share is highest.
Only the held-out column is read, never the validation one.
"""
import sys


def main():
    header, best, keep = None, -1.0, 0
    for line in open(sys.argv[1]):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("| stage"):
            header = cells
        elif header and line.startswith("| ") and line[2].isdigit():
            row = dict(zip(header, cells))
            held = next(v for k, v in row.items() if k.startswith("held-out"))
            share = float(held.split()[0])
            if share > best:
                best, keep = share, int(row["stage"]) + 1
    print(keep)
    return 0 if keep >= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
