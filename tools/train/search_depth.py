#!/usr/bin/python3
"""Stage count of a feature-search cascade (eye, nose or mouth), chosen on the training people held
out of boosting.

  search_depth.py REPORT [REPORT...]

REPORT is the NAME.txt that `sp-train eyetrain` or `sp-train partsearch` writes with holdids: per
stage, the share of the held-out people's eyes or parts that the library's search places within
0.10 of the inter-ocular distance. With several reports (folds: runs holding out different
people), the shares are pooled, each weighted by its run's held-out faces. The count is the first
stage at which that share is highest. Only the held-out column is read, never the validation one.
"""
import re
import sys


def held_shares(path):
    """(held-out faces, {stage: share}) of one report."""
    header, faces, shares = None, 1, {}
    for line in open(path):
        m = re.search(r"held out: .*\((\d+) faces\)", line)
        if m:
            faces = int(m.group(1))
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("| stage"):
            header = cells
        elif header and line.startswith("| ") and line[2].isdigit():
            row = dict(zip(header, cells))
            held = next(v for k, v in row.items() if k.startswith("held-out"))
            shares[int(row["stage"])] = float(held.split()[0])
    return faces, shares


def choose(reports):
    """The first stage count at which the pooled held-out share is highest (0 when none)."""
    runs = [held_shares(p) for p in reports]
    stages = sorted(set.intersection(*(set(s) for _, s in runs))) if runs else []
    best, keep = -1.0, 0
    for st in stages:
        share = sum(n * s[st] for n, s in runs) / sum(n for n, _ in runs)
        if share > best + 1e-12:
            best, keep = share, st + 1
    return keep


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    keep = choose(sys.argv[1:])
    print(keep)
    return 0 if keep >= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
