# Sphinx configuration of the documentation site: the README as its start
# page, CONTRIBUTING.md, the pages in docs/ and the API reference (docs/api.md,
# written from the type stubs by stub_reference.py; debian_furo.py puts back
# what Debian's build of the theme leaves out). The source directory is
# the project's root, so that the markdown files' links between each other
# (README.md -> docs/guide.md#settings) are the site's links as they are.
# Built by `./run docs`; the built modules must be importable (PYTHONPATH).
import pathlib
import sys

DOCS = pathlib.Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS))

project = "VnMessageUI"
author = "VnMessageUI developers"
copyright = "VnMessageUI developers"

extensions = ["myst_parser", "stub_reference", "debian_furo"]
stub_reference_root = str(ROOT)

root_doc = "README"
source_suffix = {".md": "markdown"}
include_patterns = ["README.md", "CONTRIBUTING.md", "docs/*.md"]
# Pruned from the walk over the source directory: the other top-level
# directories (build trees among them) and files.
exclude_patterns = [path.name for path in ROOT.iterdir() if path.name != "docs" and path.is_dir()]

# Anchors for headings down to ####, spelt as on GitHub (guide.md#settings).
myst_heading_anchors = 4
myst_enable_extensions = ["colon_fence"]

html_theme = "furo"
html_title = "VnMessageUI"
templates_path = ["_templates"]
# index.html leads to the start page, README.html.
html_additional_pages = {"index": "redirect.html"}
html_copy_source = False
html_show_sourcelink = False
html_last_updated_fmt = None
# The page's contents name an API entry without its module and class (the
# headings give those): "clearLog()", not "VnMessageUI.clearLog()", which
# the narrow column broke inside its name.
toc_object_entries_show_parents = "hide"

# The site's pages in the order of its navigation.
PAGES = ["docs/guide", "docs/virtuals", "docs/api", "docs/troubleshooting", "docs/port-notes",
         "docs/runtime-notes", "CONTRIBUTING"]


def add_navigation(app, docname, source):
    # A hidden table of contents on the start page, which GitHub would show as text.
    if docname == root_doc:
        source[0] += "\n```{toctree}\n:hidden:\n\n" + "\n".join(PAGES) + "\n```\n"


def setup(app):
    app.connect("source-read", add_navigation)
