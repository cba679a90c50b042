#!/usr/bin/env bash
# Every relative link of README.md and docs/ leads somewhere: the file or folder it names exists, and an
# #anchor names a heading of the page it points into (GitHub's heading ids). Reads the pages only.
set -euo pipefail
cd "$(dirname "$0")/../.."

python3 - README.md docs/*.md <<'PYTHON'
import os, re, sys

def slug(heading):
    # GitHub's ids: the heading's text without markup, lower case, punctuation gone, spaces as hyphens.
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")

def strip_code(lines):
    # Fenced blocks hold no links and no headings.
    fenced = False
    for number, line in enumerate(lines, 1):
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line

anchors_cache = {}
def anchors(path):
    if path not in anchors_cache:
        seen, ids = {}, set()
        with open(path, encoding="utf-8") as f:
            for _, line in strip_code(f.read().splitlines()):
                m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
                if not m:
                    continue
                base = slug(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                ids.add(base if n == 0 else f"{base}-{n}")
        anchors_cache[path] = ids
    return anchors_cache[path]

bad = links = 0
for page in sys.argv[1:]:
    with open(page, encoding="utf-8") as f:
        raw = f.read().splitlines()
    for number, line in strip_code(raw):
        line = re.sub(r"`[^`]*`", "", line)
        for target in re.findall(r"\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)", line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # http:, https:, mailto:
            links += 1
            path, _, anchor = target.partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(where):
                print(f"{page}:{number}: {target}: no such file: {where}")
                bad += 1
            elif anchor and where.endswith(".md") and anchor not in anchors(where):
                print(f"{page}:{number}: {target}: {where} has no heading with the id #{anchor}")
                bad += 1
if bad:
    print(f"links: FAILED: {bad} of {links} relative links lead nowhere")
    sys.exit(1)
print(f"links: {links} relative links in {len(sys.argv) - 1} pages, all lead somewhere")
PYTHON
