#!/usr/bin/env python3
"""Every relative link and image in the README and the pages under docs/
points at a file of the tree, and every #anchor at a heading of its page.

    check_links.py TOP
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML = re.compile(r"""<(?:img|a)\s[^>]*?(?:src|href)=["']([^"']+)["']""")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose(text):
    """The page without its code blocks and inline code."""
    lines, inside = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            lines.append(re.sub(r"`[^`]*`", "", line))
    return "\n".join(lines)


def slug(heading):
    """A heading's anchor as GitHub makes it."""
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    return {slug(m.group(1)) for m in re.finditer(r"^#{1,6}\s+(.*?)\s*#*\s*$", prose(path.read_text()), re.M)}


def main():
    top = pathlib.Path(sys.argv[1]).resolve()
    pages = [top / "README.md"] + sorted((top / "docs").glob("**/*.md"))
    bad, seen = [], 0
    for page in pages:
        text = prose(page.read_text())
        for target in LINK.findall(text) + HTML.findall(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a web address or mail: not a file of the tree
            seen += 1
            path, _, anchor = target.partition("#")
            file = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(top)}: {target}"
            if top not in file.parents and file != top:
                bad.append(f"{where}: outside the tree")
            elif not file.exists():
                bad.append(f"{where}: no such file")
            elif anchor and file.suffix == ".md" and anchor not in anchors(file):
                bad.append(f"{where}: no heading #{anchor} in {file.relative_to(top)}")
    for line in bad:
        print(line)
    print(f"{len(pages)} pages, {seen} relative links and images, {len(bad)} broken")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
