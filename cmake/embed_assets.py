"""Writes a C++ source that holds the bytes of one file as a string literal.

Usage: embed_assets.py INPUT OUTPUT SYMBOL
A missing INPUT gives an empty entry, so that a page not yet written does not stop the build.
"""
import os
import sys

CHUNK = 96  # bytes per source line


def literal(data: bytes) -> str:
    lines = []
    for start in range(0, len(data), CHUNK):
        out = []
        for b in data[start:start + CHUNK]:
            c = chr(b)
            # Printable ASCII stays readable; everything else (and the characters that would end
            # the literal, start an escape or a trigraph) becomes a three-digit octal escape.
            if 0x20 <= b < 0x7F and c not in '"\\?':
                out.append(c)
            else:
                out.append('\\%03o' % b)
        lines.append('    "' + ''.join(out) + '"')
    return '\n'.join(lines) if lines else '    ""'


def main() -> int:
    source, output, symbol = sys.argv[1:4]
    data = b''
    if os.path.isfile(source):
        with open(source, 'rb') as f:
            data = f.read()
    text = (
        '// Generated from %s at build time; do not edit.\n'
        '#include <cstddef>\n\n'
        'namespace quorvel::embedded {\n\n'
        'extern const unsigned char %s[];\n'
        'extern const std::size_t %sSize;\n\n'
        'const unsigned char %s[] =\n%s;\n'
        'const std::size_t %sSize = sizeof(%s) - 1;\n\n'
        '}  // namespace quorvel::embedded\n'
    ) % (os.path.basename(source), symbol, symbol, symbol, literal(data), symbol, symbol)
    # An unchanged source leaves the output untouched, so that it is not compiled again.
    if os.path.isfile(output):
        with open(output, 'r', encoding='ascii', newline='') as f:
            if f.read() == text:
                return 0
    tmp = output + '.tmp'
    with open(tmp, 'w', encoding='ascii', newline='\n') as f:
        f.write(text)
    os.replace(tmp, output)
    return 0


if __name__ == '__main__':
    sys.exit(main())
