"""Writes the seed corpus of the preprocessing fuzz target into OUTDIR: small pictures in each
format the pipeline reads (JPEG baseline and progressive with EXIF orientations, PNG grey,
RGB, RGBA and 16-bit, BMP 8/24/32-bit bottom-up and top-down, GIF), and a few cut copies.

Usage: python3 make_seeds.py OUTDIR
"""

import io
import sys
from pathlib import Path

from PIL import Image


def picture(mode, size=(7, 5)):
    img = Image.new(mode, size)
    w, h = size
    for y in range(h):
        for x in range(w):
            v = (x * 37 + y * 71) % 256
            if mode == "L":
                img.putpixel((x, y), v)
            elif mode == "I;16":
                img.putpixel((x, y), v * 257)
            elif mode == "P":
                img.putpixel((x, y), v % 16)
            else:
                img.putpixel((x, y), tuple((v + 50 * i) % 256 for i in range(len(mode))))
    return img


def encoded(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    seeds = {}
    for orientation in (1, 3, 6, 8):
        exif = Image.Exif()
        exif[0x0112] = orientation
        seeds[f"exif{orientation}.jpg"] = encoded(picture("RGB"), "JPEG", exif=exif.tobytes())
    seeds["progressive.jpg"] = encoded(picture("RGB", (9, 9)), "JPEG", progressive=True)
    seeds["grey.jpg"] = encoded(picture("L"), "JPEG")
    seeds["grey.png"] = encoded(picture("L"), "PNG")
    seeds["rgb.png"] = encoded(picture("RGB"), "PNG")
    seeds["rgba.png"] = encoded(picture("RGBA"), "PNG")
    seeds["deep.png"] = encoded(picture("I;16"), "PNG")
    seeds["palette.bmp"] = encoded(picture("P"), "BMP")
    seeds["rgb.bmp"] = encoded(picture("RGB"), "BMP")
    seeds["rgba.bmp"] = encoded(picture("RGBA"), "BMP")
    top_down = bytearray(seeds["rgb.bmp"])
    height = int.from_bytes(top_down[22:26], "little", signed=True)
    top_down[22:26] = (-height).to_bytes(4, "little", signed=True)
    seeds["top_down.bmp"] = bytes(top_down)
    seeds["anim.gif"] = encoded(picture("P"), "GIF")
    for name in ("exif6.jpg", "rgb.png", "rgb.bmp"):
        data = seeds[name]
        seeds["cut_" + name] = data[: len(data) * 2 // 3]
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv)
