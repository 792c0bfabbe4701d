"""A Sphinx extension: what Debian's build of the furo theme leaves out of a
site, above all of one opened from files, put back.

- Its stylesheet imports normalize.css from /javascript/, which only a web
  server with javascript-common serves: opened as files (file://, the
  vnmessageui-doc package's pages) the pages lose its rules, among them an
  8-pixel margin round every page. The site carries Debian's copy
  (node-normalize.css), linked ahead of the theme's stylesheet; the Debian
  package links it to that file.
- Its compiled stylesheet gives the dark palette only to a page switched to
  dark, not to one left on "auto" in a browser that prefers dark, where the
  code blocks (whose colours the page itself sets for both) turn dark on a
  light page. The theme's own dark rule, for that preference, is added.
- Its script is the unbundled module source: `import Gumshoe from
  "./gumshoe-patched.js"` on its first line, loaded as a plain script, is a
  syntax error, so none of it runs (no light/dark/auto switch, no highlight
  of the current section in the page's contents). The site's copy drops that
  line and loads gumshoe-patched.js ahead of it, which then defines Gumshoe
  for it as a plain script does (a module script would not load from files).
"""
import pathlib
import re

NORMALIZE = pathlib.Path("/usr/share/javascript/normalize.css/normalize.css")
AUTO_DARK = "furo-auto-dark.css"
DARK_RULE = re.compile(r'body\[data-theme="dark"\] \{[^{}]*\}')
SCRIPT = "scripts/furo.js"
GUMSHOE_IMPORT = re.compile(r'^import Gumshoe from "\./gumshoe-patched\.js";\n', re.M)


def auto_dark_rules(theme_css):
    """The theme's dark palette for a page on "auto" whose reader prefers
    dark; None where the stylesheet has that already."""
    if "prefers-color-scheme" in theme_css:
        return None
    rule = DARK_RULE.search(theme_css)
    if rule is None:
        return None
    palette = rule.group(0).replace('body[data-theme="dark"]', 'body:not([data-theme="light"])')
    return f"@media screen and (prefers-color-scheme: dark) {{\n  {palette}\n}}\n"


def theme_static(app, name):
    return (pathlib.Path(app.builder.theme.get_theme_dirs()[0]) / "static" / name).read_text(encoding="utf-8")


def plain_script(theme_script):
    """The theme's script as a plain script that finds Gumshoe defined; None
    where it is one already."""
    plain, imports = GUMSHOE_IMPORT.subn("", theme_script, count=1)
    return plain if imports and not GUMSHOE_IMPORT.search(plain) else None


def is_furo_html(app):
    return app.builder.format == "html" and app.config.html_theme == "furo"


def add_files(app):
    if not is_furo_html(app):
        return
    app.config.html_static_path.append(str(NORMALIZE))
    app.add_css_file(NORMALIZE.name, priority=100)
    if auto_dark_rules(theme_static(app, "styles/furo.css")) is not None:
        app.add_css_file(AUTO_DARK, priority=250)
    if plain_script(theme_static(app, SCRIPT)) is not None:
        app.add_js_file("scripts/gumshoe-patched.js", priority=150)


def write_files(app, exception):
    if exception is not None or not is_furo_html(app):
        return
    static = pathlib.Path(app.outdir) / "_static"
    rules = auto_dark_rules(theme_static(app, "styles/furo.css"))
    if rules is not None:
        (static / AUTO_DARK).write_text(rules, encoding="utf-8")
    script = plain_script(theme_static(app, SCRIPT))
    if script is not None:
        (static / SCRIPT).write_text(script, encoding="utf-8")


def setup(app):
    app.connect("builder-inited", add_files)
    app.connect("build-finished", write_files)
    return {"parallel_read_safe": True}
