#!/usr/bin/python3
"""Every text of the page has its Japanese translation, and nothing else does.

Usage: check_translations.py PAGE_DIR
Reads the texts the page translates (cockpit.gettext calls `_("...")` in
zentrav.js, elements marked translate="yes" and translated attributes in
index.html, the manifest's menu label) and the keys of po.ja.js (one
translation a line). Exit 0 when both sets agree, 1 with the differences.
"""
import html
import json
import os
import re
import sys

page = sys.argv[1]
js = open(os.path.join(page, "zentrav.js"), encoding="utf-8").read()
markup = open(os.path.join(page, "index.html"), encoding="utf-8").read()
manifest = json.load(open(os.path.join(page, "manifest.json"), encoding="utf-8"))

wanted = set()
for m in re.finditer(r'_\("((?:[^"\\]|\\.)*)"\)', js):
    wanted.add(json.loads('"' + m.group(1) + '"'))
for m in re.finditer(r'<(\w+)([^>]*)\btranslate="yes"[^>]*>([^<]*)<', markup):
    wanted.add(html.unescape(m.group(3)).strip())
for m in re.finditer(r'translate="([a-z-]+)"', markup):
    if m.group(1) != "yes":
        tag = markup[markup.rfind("<", 0, m.start()):markup.find(">", m.start())]
        value = re.search(m.group(1) + r'="([^"]*)"', tag)
        if value:
            wanted.add(html.unescape(value.group(1)))
for item in manifest["menu"].values():
    wanted.add(item["label"])

po = open(os.path.join(page, "po.ja.js"), encoding="utf-8").read()
have = set()
for m in re.finditer(r'^ ("(?:[^"\\]|\\.)*"): \[null, "(?:[^"\\]|\\.)+"\]', po, re.M):
    have.add(json.loads(m.group(1)))

missing = sorted(wanted - have)
unused = sorted(have - wanted)
for text in missing:
    print("no Japanese for: " + text)
for text in unused:
    print("translated but not used: " + text)
print(f"{len(wanted)} texts, {len(have)} translations")
sys.exit(1 if missing or unused else 0)
