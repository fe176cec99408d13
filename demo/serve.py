#!/usr/bin/env python3
"""Serves the demo catalogue on 127.0.0.1, after making its samples.

Usage: serve.py [PORT] [--samples FOLDER]
  PORT 0 or none picks a free port; the page's address is printed as the first line.
  FOLDER is where the samples are made (default: demo/catalogue/samples).

Besides the page and the sample files it answers:
  /samples/list.json         the samples the page lists (only those that were made)
  /packs/<category>.json     a pack list of the demo pack for each of "samples",
                             "oneshots" and "presets", addresses on this server
"""
import argparse
import functools
import http.server
import json
import os
import posixpath
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no cache files in the source tree
import make_samples  # noqa: E402

ROOT = os.path.join(HERE, "catalogue")
PACK = {"id": "vorn-demo-pack", "title": "Vorn Demo Pack"}


def pack_list(category, origin, samples):
    """One pack whose samples land in <download folder>/<Category>/Vorn Demo Pack."""
    kinds = {"samples": ("loop", "Samples"), "oneshots": ("one-shot", "OneShots")}
    if category not in kinds and category != "presets":
        return None
    entries = []
    if category in kinds:
        kind, folder = kinds[category]
        for sample in samples:
            if sample["kind"] == kind and sample["format"] == "WAV":
                entries.append({"folder": "/Vorn/%s/%s" % (folder, PACK["title"]), "filename": sample["file"],
                                "type": "wav", "url": origin + "/samples/" + sample["file"]})
    item = {"pack": {"id": PACK["id"], "title": PACK["title"]}, "title": PACK["title"], "urls": [entries]}
    return {"data": [item] if entries else []}


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, samples_folder, **kwargs):
        self.samples_folder = samples_folder
        super().__init__(*args, directory=ROOT, **kwargs)

    def translate_path(self, path):
        # The samples live in their own folder; everything else is the page's.
        clean = posixpath.normpath(urllib.parse.unquote(path.split("?", 1)[0]))
        if clean.startswith("/samples/"):
            name = os.path.basename(clean)
            return os.path.join(self.samples_folder, name)
        return super().translate_path(path)

    def send_json(self, value):
        body = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        samples = make_samples.catalogue(self.samples_folder)
        if path == "/samples/list.json":
            return self.send_json(samples)
        if path.startswith("/packs/") and path.endswith(".json"):
            found = pack_list(path[len("/packs/"):-len(".json")], origin, samples)
            if found is not None:
                return self.send_json(found)
        return super().do_GET()

    def log_message(self, *args):
        pass  # the page's own panel shows what happens


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", nargs="?", type=int, default=0)
    parser.add_argument("--samples", default=os.path.join(ROOT, "samples"))
    args = parser.parse_args()

    make_samples.make(args.samples)
    handler = functools.partial(Handler, samples_folder=os.path.abspath(args.samples))
    with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
        print("http://127.0.0.1:%d/index.html" % server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
