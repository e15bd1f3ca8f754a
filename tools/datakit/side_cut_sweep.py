#!/usr/bin/env python3
"""Faces cut by the photo's left or right edge through and past the near eye, fitted by the library.

  side_cut_sweep.py make KIT OUT [--whole]   crops of the labelled faces into OUT/crops, OUT/manifest.json
  side_cut_sweep.py run SP_OUTLINE OUT TAG   the library's faces and contours of every crop (OUT/TAG.jsonl)
  side_cut_sweep.py score OUT TAG [TAG2]     each crop's eyes scored against the labels moved with the cut

The faces are the sample portraits' labelled faces (samples/*.json) and the validation split of the
kit (KIT/contour_truth_val.jsonl; no other split is read). Each is cut from the left so that the
edge runs from a tenth of the inter-ocular distance left of the image-left eye's centre to the
middle between the eyes (every 2 pixels on the samples, every tenth of that distance on the kit's
faces), and from the right likewise: the near eye partly, then wholly beyond the edge. With
--whole, tight crops of whole faces instead: the edge 0 to 8 % of the labelled contour's width
beside it, either side (their points must not move).

A crop's face is the library's face whose box overlaps the labelled contour's box most (more than
0.3 of the box). Each of the contour's eyes (the mean of its corners and lid middles) is right when
it lies within 8 % of the box's width of what the photo holds of the labelled eye's rectangle (10 %
where the photo holds less than a quarter of its width); a near eye wholly beyond the edge is right
within an eighth of the box of the edge, at the eye's height. A crop is `right` when both eyes are,
`over` when it is not and the near eye lies on the far eye's rectangle (within 10 % of the box),
`wrong` otherwise, `notfound` without a face. With two tags, the crops whose class or points
changed are listed.
"""
import json
import math
import os
import subprocess
import sys
from collections import Counter

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def faces(kit):
    for name in ('grace_hopper', 'mona_lisa', 'astronaut'):
        d = json.load(open(os.path.join(ROOT, 'samples', name + '.json')))
        for i, f in enumerate(d['faces']):
            yield f'sample_{name}_{i}', os.path.join(ROOT, 'samples', d['image']), f['contour95'], True
    for k, line in enumerate(open(os.path.join(kit, 'contour_truth_val.jsonl'))):
        d = json.loads(line)
        yield f'val{k:03d}', os.path.join(kit, d['image']), d['contour95'], False


def eye(c, first):
    e = c[first:first + 12]
    centre = (sum(e[k][0] for k in (0, 3, 6, 9)) / 4, sum(e[k][1] for k in (0, 3, 6, 9)) / 4)
    span = (min(p[0] for p in e), min(p[1] for p in e), max(p[0] for p in e), max(p[1] for p in e))
    return centre, span


def make(kit, out, whole):
    os.makedirs(os.path.join(out, 'crops'), exist_ok=True)
    manifest = []
    for fid, path, c, sample in faces(kit):
        (cl, sl), (cr, sr) = eye(c, 39), eye(c, 51)
        if cr[0] <= cl[0]:
            continue  # turned upside down or mirrored: not a side cut of an upright face
        iod = math.hypot(cr[0] - cl[0], cr[1] - cl[1])
        im = Image.open(path).convert('RGB')
        W, H = im.size
        fx0, fx1 = min(p[0] for p in c), max(p[0] for p in c)
        cuts = []
        if whole:
            for s in (0.0, 0.02, 0.04, 0.06, 0.08):
                x0 = int(math.floor(fx0 - s * (fx1 - fx0)))
                x1 = int(math.ceil(fx1 + s * (fx1 - fx0))) + 1
                if x0 > 0:
                    cuts.append(('L', x0, W))
                if x1 < W:
                    cuts.append(('R', 0, x1))
        else:
            step = 2 if sample else max(2, round(iod / 10))
            first, mid = cl[0] - 0.1 * iod, 0.5 * (cl[0] + cr[0])
            x = first
            while x <= mid:
                x0 = int(round(x))
                x1 = int(round(cr[0] + 0.1 * iod - (x - first)))
                if x0 > 0:
                    cuts.append(('L', x0, W))
                if x1 < W:
                    cuts.append(('R', 0, x1))
                x += step
        for side, x0, x1 in cuts:
            name = f'{fid}_{side}{x0}_{x1}.png'
            p = os.path.join(out, 'crops', name)
            if not os.path.exists(p):
                im.crop((x0, 0, x1, H)).save(p)
            box = [fx0 - x0, min(q[1] for q in c), fx1 - x0, max(q[1] for q in c)]
            manifest.append(dict(crop=name, side=side, x0=x0, x1=x1, sl=sl, sr=sr, box=box))
    json.dump(manifest, open(os.path.join(out, 'manifest.json'), 'w'))
    print(len(manifest), 'crops')


def run(binary, out, tag):
    names = sorted({m['crop'] for m in json.load(open(os.path.join(out, 'manifest.json')))})
    procs = []
    for k in range(3):
        part = names[k::3]
        with open(os.path.join(out, f'{tag}.{k}.list'), 'w') as f:
            f.write('\n'.join(part) + '\n')
        listed = os.path.abspath(os.path.join(out, f'{tag}.{k}.list'))
        procs.append(subprocess.Popen(['xargs', '-a', listed, binary], cwd=os.path.join(out, 'crops'),
                                      stdout=open(os.path.join(out, f'{tag}.{k}.jsonl'), 'w'),
                                      stderr=open(os.path.join(out, f'{tag}.{k}.err'), 'w')))
    for p in procs:
        p.wait()
    with open(os.path.join(out, f'{tag}.jsonl'), 'w') as f:
        for k in range(3):
            f.write(open(os.path.join(out, f'{tag}.{k}.jsonl')).read())


def load(path):
    found = {}
    for line in open(path):
        d = json.loads(line)
        found.setdefault(os.path.basename(d['image']), []).append(d)
    return found


def centre(pts, first):
    xs = [pts[first + k][0] for k in (0, 3, 6, 9)]
    ys = [pts[first + k][1] for k in (0, 3, 6, 9)]
    return int(sum(xs) / 4), int(sum(ys) / 4)


def from_eye(p, span, x0, x1):
    l, r = max(span[0], x0) - x0, min(span[2], x1 - 1) - x0
    dx = l - p[0] if p[0] < l else (p[0] - r if p[0] > r else 0)
    dy = span[1] - p[1] if p[1] < span[1] else (p[1] - span[3] if p[1] > span[3] else 0)
    return math.hypot(dx, dy)


def allowed(span, x0, x1):
    held = min(span[2], x1 - 1) - max(span[0], x0)
    return 0.10 if held * 4 < span[2] - span[0] else 0.08


def beyond(m):
    near = m['sl'] if m['side'] == 'L' else m['sr']
    return near[2] <= m['x0'] if m['side'] == 'L' else near[0] >= m['x1'] - 1


def match(found, m):
    bx, best, most = m['box'], None, 0.3
    for f in found:
        l, t, r, b = f['box']
        ix = max(0, min(r, bx[2]) - max(l, bx[0]))
        iy = max(0, min(b, bx[3]) - max(t, bx[1]))
        o = ix * iy / max(1, (r - l) * (b - t))
        if o > most:
            most, best = o, f
    return best


def classify(f, m):
    if f is None:
        return 'notfound'
    x0, x1, w = m['x0'], m['x1'], f['box'][2] - f['box'][0]
    left, right = centre(f['points'], 39), centre(f['points'], 51)
    near, far = (left, right) if m['side'] == 'L' else (right, left)
    nspan, fspan = (m['sl'], m['sr']) if m['side'] == 'L' else (m['sr'], m['sl'])
    if beyond(m):
        inside = near[0] if m['side'] == 'L' else x1 - x0 - 1 - near[0]
        dy = nspan[1] - near[1] if near[1] < nspan[1] else max(0, near[1] - nspan[3])
        near_ok = 8 * inside < w and dy <= 0.10 * w
    else:
        near_ok = from_eye(near, nspan, x0, x1) <= allowed(nspan, x0, x1) * w
    if near_ok and from_eye(far, fspan, x0, x1) <= allowed(fspan, x0, x1) * w:
        return 'right'
    return 'over' if from_eye(near, fspan, x0, x1) <= 0.10 * w else 'wrong'


def score(out, tag, tag2=None):
    manifest = json.load(open(os.path.join(out, 'manifest.json')))
    a = load(os.path.join(out, tag + '.jsonl'))
    b = load(os.path.join(out, tag2 + '.jsonl')) if tag2 else None
    counts, moves, changed = Counter(), Counter(), []
    for m in manifest:
        part = 'wholly' if beyond(m) else 'partly'
        fa = match(a.get(m['crop'], []), m)
        ca = classify(fa, m)
        counts[(part, ca)] += 1
        if b is not None:
            fb = match(b.get(m['crop'], []), m)
            cb = classify(fb, m)
            moves[(part, ca, cb)] += 1
            moved = fa is not None and fb is not None and (fa['points'] != fb['points'] or fa['box'] != fb['box'])
            if (fa is None) != (fb is None) or moved:
                changed.append((m['crop'], ca, cb))
    for k in sorted(counts):
        print(tag, *k, counts[k])
    if b is not None:
        for k in sorted(moves):
            print(f'{tag} -> {tag2}', *k, moves[k])
        print('points changed on', len(changed), 'crops')
        for c in changed:
            print(' ', *c)


if __name__ == '__main__':
    a = sys.argv[1:]
    if len(a) >= 3 and a[0] == 'make':
        make(a[1], a[2], '--whole' in a[3:])
    elif len(a) == 4 and a[0] == 'run':
        run(os.path.abspath(a[1]), a[2], a[3])
    elif len(a) in (3, 4) and a[0] == 'score':
        score(a[1], a[2], a[3] if len(a) == 4 else None)
    else:
        sys.exit(__doc__)
