"""Writes the program's icon group as a Windows .ico file with five images (16, 32, 48, 64 and
128 pixels square, 8 bits per pixel), drawn like the desktop icon: a few soft splats on the dark
theme.

    python3 make_icon.py OUTFILE.ico
"""
import struct
import sys
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "linux"))
from make_icon import icon  # noqa: E402  (the shared artwork)

SIZES = (16, 32, 48, 64, 128)


def dib_8bpp(img):
    """One icon image: BITMAPINFOHEADER, 256-colour palette, XOR pixels, AND mask (bottom-up)."""
    size = img.width
    alpha = img.getchannel("A")
    # Transparent corners become the dark theme colour before the palette is chosen.
    flat = Image.new("RGB", img.size, (30, 30, 46))
    flat.paste(img.convert("RGB"), mask=alpha)
    pal_img = flat.quantize(colors=256, method=Image.Quantize.MEDIANCUT)
    palette = pal_img.getpalette()[: 256 * 3]
    palette += [0] * (256 * 3 - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    colours = b"".join(bytes((palette[i * 3 + 2], palette[i * 3 + 1], palette[i * 3], 0))
                       for i in range(256))
    pixels = pal_img.tobytes()
    xor = b"".join(pixels[row * size:(row + 1) * size] for row in reversed(range(size)))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    a = alpha.tobytes()
    for row in reversed(range(size)):
        bits = bytearray(mask_stride)
        for col in range(size):
            if a[row * size + col] < 128:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + colours + xor + bytes(mask)


def main(argv):
    out = Path(argv[1])
    out.parent.mkdir(parents=True, exist_ok=True)
    images = [dib_8bpp(icon(size)) for size in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        dim = 0 if size >= 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 8, len(image), offset)
        offset += len(image)
    out.write_bytes(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv)
