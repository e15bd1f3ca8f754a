#!/usr/bin/python3
"""Face pictures of the bundled looks: the main command on the three samples, faces cut out.

    tools/pipeline_faces.py OUT.jpg LOOK [LOOK ...]

Runs ./silkportrait on samples/grace_hopper.jpg, samples/astronaut.png and samples/mona_lisa.jpg
with each look (faces and contours from the library, as the command finds them), and writes one
row per look: before and after of each sample's face, cut from the command's side-by-side
picture at the same place in both halves. Needs python3-pil (scripts/packages/turned.txt).
"""
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageDraw

ROOT = Path(__file__).resolve().parent.parent
# Square around each sample's face, in the photo's pixels.
CROPS = {'grace_hopper.jpg': (150, 95, 370, 315), 'astronaut.png': (163, 60, 285, 182),
         'mona_lisa.jpg': (228, 175, 444, 391)}
SIDE, GAP, LABEL = 160, 6, 90


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, looks = sys.argv[1], sys.argv[2:]
    width = LABEL + len(CROPS) * (2 * SIDE + GAP) + 2 * GAP
    picture = Image.new('RGB', (width, len(looks) * (SIDE + GAP)), 'white')
    draw = ImageDraw.Draw(picture)
    with tempfile.TemporaryDirectory() as work:
        for row, look in enumerate(looks):
            y = row * (SIDE + GAP)
            draw.text((6, y + SIDE // 2 - 6), look, fill='black')
            x = LABEL
            for name, (x0, y0, x1, y1) in CROPS.items():
                both = Path(work) / f'{look}_{Path(name).stem}.png'
                subprocess.run([str(ROOT / 'silkportrait'), str(ROOT / 'samples' / name), '--look', look, '-o',
                                str(Path(work) / 'out.jpg'), '--compare', str(both)],
                               check=True, stdout=subprocess.DEVNULL)
                side_by_side = Image.open(both).convert('RGB')
                half = (side_by_side.width - 8) // 2  # the two halves lie 8 pixels apart
                for left in (0, side_by_side.width - half):
                    face = side_by_side.crop((left + x0, y0, left + x1, y1))
                    picture.paste(face.resize((SIDE, SIDE), Image.LANCZOS), (x, y))
                    x += SIDE
                x += GAP
    picture.save(out, quality=85)


if __name__ == '__main__':
    main()
