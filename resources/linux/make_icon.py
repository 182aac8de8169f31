"""Draws the program icon (a few overlapping soft splats on the dark theme) as PNG files.

    python3 make_icon.py OUTDIR   writes OUTDIR/quorvel-<size>.png for 16, 32, 48, 64, 128 and
                                  OUTDIR/quorvel.png (128)
"""
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter

SPLATS = [  # centre x, centre y, radius (fractions of the size), colour
    (0.38, 0.42, 0.26, (137, 180, 250)),
    (0.62, 0.40, 0.22, (166, 227, 161)),
    (0.50, 0.64, 0.24, (243, 139, 168)),
]


def icon(size):
    scale = 4
    big = size * scale
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    draw.rounded_rectangle((0, 0, big - 1, big - 1), radius=big // 5, fill=(30, 30, 46, 255))
    layer = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    ld = ImageDraw.Draw(layer)
    for cx, cy, r, colour in SPLATS:
        box = ((cx - r) * big, (cy - r) * big, (cx + r) * big, (cy + r) * big)
        ld.ellipse(box, fill=colour + (200,))
    layer = layer.filter(ImageFilter.GaussianBlur(big / 40))
    img.alpha_composite(layer)
    return img.resize((size, size), Image.LANCZOS)


def main(argv):
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for size in (16, 32, 48, 64, 128):
        icon(size).save(out / f"quorvel-{size}.png")
    icon(128).save(out / "quorvel.png")


if __name__ == "__main__":
    main(sys.argv)
