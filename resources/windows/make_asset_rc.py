"""Writes the resource script that carries the program's files as raw data (RCDATA).

Usage: make_asset_rc.py OUTPUT ASSET_DIR ID=NAME...
Each ID=NAME becomes `ID RCDATA "<ASSET_DIR>/NAME"`; an absolute NAME (the WebView2 loader
library) is taken as it is. A file that does not exist is left out, so that a page not
yet written does not stop the build; the program then reports the missing resource at start-up.
"""
import os
import sys


def rc_string(path: str) -> str:
    # Forward slashes need no escaping and are read by every resource compiler.
    return '"' + os.path.abspath(path).replace('\\', '/').replace('"', '""') + '"'


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    output, asset_dir = sys.argv[1:3]
    entries = []
    for item in sys.argv[3:]:
        rid, _, name = item.partition('=')
        entries.append((int(rid), os.path.join(asset_dir, name)))
    lines = ['// Generated at build time by make_asset_rc.py; do not edit.',
             'LANGUAGE 0x09, 0x01  // English (United States), 1033']
    for rid, path in entries:
        if os.path.isfile(path):
            lines.append('%d RCDATA %s' % (rid, rc_string(path)))
        else:
            print('make_asset_rc.py: note: %s is missing, resource %d left out' % (path, rid),
                  file=sys.stderr)
    text = '\n'.join(lines) + '\n'
    with open(output, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
