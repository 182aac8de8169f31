#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt of a release package: each component that travels in it (or,
for the Debian package, that it depends on) with its licence text, read from the installed
packages (.deps/, node_modules/, /usr/share/doc).

usage: package-notices.py linux|windows ROOT OUT
"""
import glob
import os
import sys

platform, root, out = sys.argv[1], sys.argv[2], sys.argv[3]
deps = os.path.join(root, ".deps")


def first(pattern):
    found = sorted(glob.glob(pattern))
    if not found:
        sys.exit(f"package-notices: no licence file matches {pattern}: run scripts/setup")
    return found[-1]


def stb_licence():
    # The licence block at the end of the header itself.
    text = open(os.path.join(deps, "stb/include/stb_image.h"), encoding="utf-8").read()
    at = text.rfind("This software is available under 2 licenses")
    if at < 0:
        sys.exit("package-notices: stb_image.h carries no licence block")
    return text[at:].strip("/* \n") + "\n"


components = [
    ("ONNX Runtime (Microsoft, MIT licence; its own third-party notices follow)",
     [os.path.join(deps, "onnxruntime/LICENSE"), os.path.join(deps, "onnxruntime/ThirdPartyNotices.txt")]),
    ("Three.js", [os.path.join(root, "node_modules/three/LICENSE")]),
    ("Spark", [os.path.join(root, "node_modules/@sparkjsdev/spark/LICENSE")]),
    ("stb_image, stb_image_resize2 (Sean Barrett)", stb_licence),
    ("Eigen", ["/usr/share/doc/libeigen3-dev/copyright"]),
    ("JSON for Modern C++ (nlohmann-json)", ["/usr/share/doc/nlohmann-json3-dev/copyright"]),
]
if platform == "windows":
    components.append(("WebView2 loader (Microsoft.Web.WebView2, WebView2Loader.dll)",
                       [first(os.path.join(deps, "nuget/microsoft.web.webview2/*/LICENSE.txt"))]))
else:
    # Not carried: the Debian packages the program links to, named as its dependencies.
    for name, package in [("GTK 3", "libgtk-3-0"), ("WebKitGTK", "libwebkit2gtk-4.1-0"),
                          ("libcurl", "libcurl4"), ("OpenSSL", "libssl3")]:
        components.append((f"{name} (the Debian package {package}, a dependency)",
                           [f"/usr/share/doc/{package}/copyright"]))

with open(out, "w", encoding="utf-8", newline="\r\n" if platform == "windows" else "\n") as f:
    f.write("Quorvel uses the following third-party software. Their licence texts follow.\n\n")
    for title, sources in components:
        f.write("=" * 78 + "\n" + title + "\n" + "=" * 78 + "\n\n")
        if callable(sources):
            f.write(sources() + "\n")
            continue
        for path in sources:
            if not os.path.isfile(path):
                sys.exit(f"package-notices: {path} is missing: run scripts/setup")
            f.write(open(path, encoding="utf-8", errors="replace").read().rstrip() + "\n\n")
