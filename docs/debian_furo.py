"""A Sphinx extension: what Debian's build of the furo theme leaves out of a
site opened from files, put back.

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
"""
import pathlib
import re

NORMALIZE = pathlib.Path("/usr/share/javascript/normalize.css/normalize.css")
AUTO_DARK = "furo-auto-dark.css"
DARK_RULE = re.compile(r'body\[data-theme="dark"\] \{[^{}]*\}')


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


def theme_stylesheet(app):
    return pathlib.Path(app.builder.theme.get_theme_dirs()[0]) / "static" / "styles" / "furo.css"


def add_stylesheets(app):
    if app.builder.format != "html" or app.config.html_theme != "furo":
        return
    app.config.html_static_path.append(str(NORMALIZE))
    app.add_css_file(NORMALIZE.name, priority=100)
    if auto_dark_rules(theme_stylesheet(app).read_text(encoding="utf-8")) is not None:
        app.add_css_file(AUTO_DARK, priority=250)


def write_auto_dark(app, exception):
    if exception is not None or app.builder.format != "html" or app.config.html_theme != "furo":
        return
    rules = auto_dark_rules(theme_stylesheet(app).read_text(encoding="utf-8"))
    if rules is not None:
        (pathlib.Path(app.outdir) / "_static" / AUTO_DARK).write_text(rules, encoding="utf-8")


def setup(app):
    app.connect("builder-inited", add_stylesheets)
    app.connect("build-finished", write_auto_dark)
    return {"parallel_read_safe": True}
