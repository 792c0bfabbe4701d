"""The documentation site: Sphinx builds it from the markdown and the stubs
with no warning, every page and picture is there, every link inside it
leads to a page and anchor that exist, and the API reference holds each
documented name with its stub's words; the reference's check against the
built modules catches a stub that drifted."""
import ast
import html
import importlib.util
import os
import re
import subprocess

import pytest

from conftest import PYTHON, PYTHON_DIR, ROOT

DOCS = ROOT / "docs"
_spec = importlib.util.spec_from_file_location("debian_furo", DOCS / "debian_furo.py")
debian_furo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(debian_furo)
STUBS = {
    "VnMessageUI": ROOT / "vnui/pyside-vorn-bindings/VnMessageUI.pyi",
    "vnhost": ROOT / "vnui/host/vnhost.pyi",
    "vnmessageui_logging": ROOT / "vnui/scripting/vnmessageui_logging.pyi",
    "vnmessageui_dialogs": ROOT / "vnui/scripting/vnmessageui_dialogs.py",
}
PAGES = ["index.html", "README.html", "CONTRIBUTING.html", "search.html", "genindex.html",
         *(f"docs/{page.stem}.html" for page in DOCS.glob("*.md"))]


def sphinx(source, out, *, conf=DOCS, pythonpath=PYTHON_DIR):
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(PYTHONPATH=str(pythonpath), QT_QPA_PLATFORM="offscreen")
    return subprocess.run([PYTHON, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", "html",
                           "-d", str(out / "doctrees"), "-c", str(conf), str(source), str(out / "html")],
                          capture_output=True, text=True, timeout=180, env=env)


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    out = tmp_path_factory.mktemp("site")
    result = sphinx(ROOT, out)
    assert result.returncode == 0 and not result.stderr, result.stdout + result.stderr
    return out / "html"


def text_of(page):
    """A page's text as a reader sees it, quotes as typed."""
    text = html.unescape(re.sub(r"<[^>]+>", "", page.read_text(encoding="utf-8")))
    return re.sub(r"\s+", " ", text.replace("\u2019", "'").replace("\u201c", '"').replace("\u201d", '"'))


def test_every_page_and_picture_is_there(site):
    assert len(PAGES) >= 11
    for page in PAGES:
        assert (site / page).is_file(), page
    assert (site / "searchindex.js").is_file()
    assert (site / "_images" / "demo.png").read_bytes() == (DOCS / "images" / "demo.png").read_bytes()
    assert 'src="_images/demo.png"' in (site / "README.html").read_text(encoding="utf-8")
    assert "README.html" in (site / "index.html").read_text(encoding="utf-8")


def test_every_page_is_in_the_navigation(site):
    start = (site / "README.html").read_text(encoding="utf-8")
    for page in PAGES:
        if page.startswith("docs/") or page == "CONTRIBUTING.html":
            assert f'href="{page}"' in start, page


HREF = re.compile(r'href="([^"#:]*)(?:#([^"]*))?"')


def test_every_link_inside_the_site_leads_to_a_page_and_anchor_there(site):
    ids = {}
    links = 0
    for page in PAGES:
        source = site / page
        for target, anchor in HREF.findall(source.read_text(encoding="utf-8")):
            path = (source.parent / target).resolve() if target else source
            if path.suffix != ".html":
                continue
            assert path.is_file(), f"{page} links to missing {target}"
            if anchor:
                if path not in ids:
                    ids[path] = set(re.findall(r'id="([^"]+)"', path.read_text(encoding="utf-8")))
                assert anchor in ids[path], f"{page} links to {target}#{anchor}, which is not there"
            links += 1
    assert links > 100
    # The markdown's links between files became the site's: README -> guide's section.
    assert 'href="docs/guide.html#logging-into-a-widget"' in (site / "README.html").read_text(encoding="utf-8")


def documented(stub):
    """(dotted name, first line of its docstring or None) for each public name the stub declares."""
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    names = []
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_"):
            names.append((node.name, ast.get_docstring(node)))
            if isinstance(node, ast.ClassDef):
                for member in node.body:
                    if isinstance(member, ast.FunctionDef) and (
                            not member.name.startswith("__") or member.name == "__init__"):
                        names.append((f"{node.name}.{member.name}", ast.get_docstring(member)))
                    elif isinstance(member, ast.AnnAssign):
                        names.append((f"{node.name}.{member.target.id}", None))
        elif isinstance(node, ast.AnnAssign):
            names.append((node.target.id, None))
    return names


@pytest.mark.parametrize("module", STUBS)
def test_the_api_page_has_each_name_of_the_module_with_its_stub_s_words(site, module):
    page = (site / "docs" / "api.html").read_text(encoding="utf-8")
    text = text_of(site / "docs" / "api.html")
    assert f'id="module-{module}"' in page
    runtime_all = subprocess.run([PYTHON, "-c", f"import {module}; print(getattr({module}, '__all__', ''))"],
                                 capture_output=True, text=True, timeout=60,
                                 env={**os.environ, "PYTHONPATH": str(PYTHON_DIR)}).stdout
    for name, doc in documented(STUBS[module]):
        if "." not in name and runtime_all.strip() and f"'{name}'" not in runtime_all:
            continue  # not in the module's __all__: not its API
        assert f'id="{module}.{name}"' in page, name
        if doc:
            assert " ".join(doc.split("\n\n")[0].split()).replace("`", "") in text, name


def test_the_widget_s_members_are_described_by_the_stub(site):
    text = text_of(site / "docs" / "api.html")
    page = (site / "docs" / "api.html").read_text(encoding="utf-8")
    assert 'id="VnMessageUI.VnMessageUI.maximumEntries"' in page
    assert "The bound on kept entries (10,000 by default; 0 keeps every entry). From any thread." in text
    # A method's signature without self, with the stub's parameters.
    assert "setMaximumEntries(maximum: int, /)" in text
    # The stub's note on a group of members comes with them.
    assert "Overridable virtuals. Event handlers: the result is ignored" in text
    assert 'id="VnMessageUI.VnMessageUI.paintEvent"' in page
    # A field shows the type it holds.
    assert "_theLog: QtWidgets.QTextEdit" in text


def test_the_runtime_docstrings_of_the_class_stay_empty():
    # The words are the stubs'; the extension type carries none of its own.
    code = ("import VnMessageUI; C = VnMessageUI.VnMessageUI\n"
            "print([n for n in ('clearLog', 'customMenu', 'saveLog') if getattr(C, n).__doc__])")
    result = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, timeout=60,
                            env={**os.environ, "PYTHONPATH": str(PYTHON_DIR)})
    assert result.stdout.strip() == "[]", result.stdout + result.stderr


DRIFTED_STUB = '''\
def kept(a: int, b: str = "") -> None:
    """Still there."""
def renamed(new: int) -> None:
    """The module calls its parameter otherwise."""
def gone() -> None:
    """The module no longer has it."""
class Box:
    """A class."""
    size: int
    def open(self) -> None:
        """Opens."""
'''
DRIFTED_MODULE = '''\
import os
__doc__ = "A module."
def kept(a, b=""): pass
def renamed(old): pass
def added(): pass
class Box:
    size = 1
    def open(self): pass
    def close(self): pass
'''


def test_a_stub_that_drifted_from_its_module_fails_the_build(tmp_path):
    (tmp_path / "drifted.pyi").write_text(DRIFTED_STUB)
    (tmp_path / "drifted.py").write_text(DRIFTED_MODULE)
    source = tmp_path / "source"
    source.mkdir()
    (source / "index.md").write_text(f"# Drifted\n\n```{{stub-reference}} {tmp_path / 'drifted.pyi'}\n"
                                     ":module: drifted\n```\n")
    (source / "conf.py").write_text(
        f"import sys\nsys.path.insert(0, {str(DOCS)!r})\n"
        "extensions = ['myst_parser', 'stub_reference']\nstub_reference_root = '/'\n")
    result = sphinx(source, tmp_path / "out", conf=source, pythonpath=tmp_path)
    assert result.returncode != 0
    warnings = result.stderr
    assert "drifted.added is in the built module but not in the stub" in warnings
    assert "drifted.gone is in the stub but not in the built module" in warnings
    assert "drifted.Box.close is in the built module but not in the stub" in warnings
    assert "drifted.renamed: the built module's parameters ['old'] do not begin the stub's ['new']" in warnings
    for fine in ("drifted.kept", "drifted.Box.open", "drifted.Box.size", "drifted.os"):
        assert f"{fine} " not in warnings and f"{fine}:" not in warnings, warnings


STYLESHEET = re.compile(r'<link rel="stylesheet" type="text/css" href="([^"?]*)')


def test_every_page_s_stylesheets_are_in_the_site_normalize_first(site):
    # Opened from files, a page has only what the site holds: Debian's theme
    # imports normalize.css from a web server's /javascript/.
    for page in PAGES:
        if page == "index.html":  # leads to README.html
            continue
        sheets = STYLESHEET.findall((site / page).read_text(encoding="utf-8"))
        assert sheets and sheets[0].endswith("_static/normalize.css"), (page, sheets)
        for sheet in sheets:
            assert ((site / page).parent / sheet).is_file(), (page, sheet)
    assert (site / "_static" / "normalize.css").read_bytes() == debian_furo.NORMALIZE.read_bytes()


def custom_properties(css):
    return dict(re.findall(r"(--[\w-]+):\s*([^;]+);", css))


def test_a_page_on_auto_takes_the_dark_palette_where_the_reader_prefers_dark(site):
    theme = (site / "_static" / "styles" / "furo.css").read_text(encoding="utf-8")
    dark = custom_properties(debian_furo.DARK_RULE.search(theme).group(0))
    light = re.search(r"--color-background-primary:\s*([^;]+);", theme).group(1)  # the first palette
    assert dark["--color-background-primary"] != light
    if "prefers-color-scheme" in theme:  # a theme that has the rule itself
        assert not (site / "_static" / debian_furo.AUTO_DARK).exists()
        return
    auto = (site / "_static" / debian_furo.AUTO_DARK).read_text(encoding="utf-8")
    assert auto.startswith("@media screen and (prefers-color-scheme: dark) {")
    assert re.search(r'^\s*body:not\(\[data-theme="light"\]\) \{', auto, re.M), auto
    assert custom_properties(auto) == dark
    # After the theme's stylesheet, so that its rule wins over the light palette.
    sheets = STYLESHEET.findall((site / "README.html").read_text(encoding="utf-8"))
    assert sheets.index(f"_static/{debian_furo.AUTO_DARK}") > sheets.index("_static/styles/furo.css"), sheets


def test_the_dark_rule_for_auto_is_added_only_where_the_theme_lacks_it():
    rule = 'body[data-theme="dark"] {\n  --color-background-primary: #131416; }'
    assert "--color-background-primary: #131416" in debian_furo.auto_dark_rules(f"@media not print {{\n{rule} }}")
    assert debian_furo.auto_dark_rules(f"{rule}\n@media (prefers-color-scheme: dark) {{ {rule} }}") is None


SCRIPT = re.compile(r'<script src="([^"?]*)')


def test_the_theme_s_script_runs_as_a_plain_script_after_what_it_uses(site):
    # A page loads its scripts as plain scripts: an import or export in one
    # is a syntax error, and none of it runs.
    scripts = SCRIPT.findall((site / "docs" / "api.html").read_text(encoding="utf-8"))
    theme = scripts.index("../_static/scripts/furo.js")
    assert "../_static/scripts/gumshoe-patched.js" in scripts[:theme], scripts
    for script in scripts:
        text = ((site / "docs" / script).resolve()).read_text(encoding="utf-8")
        assert not re.search(r"^\s*(import|export)\b", text, re.M), script
    assert "new Gumshoe(" in (site / "_static" / "scripts" / "furo.js").read_text(encoding="utf-8")


def test_the_theme_s_script_loses_only_its_import():
    module = 'import Gumshoe from "./gumshoe-patched.js";\n\nfunction main() { new Gumshoe(); }\n'
    assert debian_furo.plain_script(module) == "\nfunction main() { new Gumshoe(); }\n"
    assert debian_furo.plain_script("function main() { new Gumshoe(); }\n") is None


def test_the_api_page_s_contents_name_entries_without_their_module_and_class(site):
    # The contents' column is narrow: a dotted name broke inside itself there.
    page = (site / "docs" / "api.html").read_text(encoding="utf-8")
    entries = re.findall(r'<li><a class="reference internal" href="#([\w.]+)"><code[^>]*><span class="pre">([^<]*)<',
                         page)
    names = {target: shown for target, shown in entries}
    assert names["VnMessageUI.VnMessageUI.clearLog"] == "clearLog()"
    assert names["vnhost.log"] == "log()"
