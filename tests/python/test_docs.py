"""The user docs: every Python code block runs, the links resolve, and the
reference of overridable virtuals lists exactly the ones the wrapper routes."""
import pathlib
import re

import pytest

from conftest import ROOT, run_python, run_vnhost
from test_stubs import overridable_virtuals

DOCS = ROOT / "docs"
VNHOST_MARK = "# runs in vnhost"
# A block for the host may say the status it ends with: "# runs in vnhost; exits with status 1".
EXPECTED_STATUS = re.compile(r"# runs in vnhost; exits with status (\d+)\n")
FENCE = re.compile(r"^```(\w*)[^\n]*\n(.*?)^```[ \t]*$", re.S | re.M)


def code_blocks(language):
    """(id, code) for each fenced block of the language in docs/*.md."""
    blocks = []
    for page in sorted(DOCS.glob("*.md")):
        text = page.read_text(encoding="utf-8")
        for match in FENCE.finditer(text):
            if match.group(1) == language:
                line = text.count("\n", 0, match.start()) + 1
                blocks.append(pytest.param(match.group(2), id=f"{page.name}:{line}"))
    return blocks


def test_the_pages_exist_and_have_code():
    pages = {p.name for p in DOCS.glob("*.md")}
    assert {"guide.md", "virtuals.md", "port-notes.md", "troubleshooting.md"} <= pages
    assert len(code_blocks("python")) >= 10


@pytest.mark.parametrize("code", code_blocks("python"))
def test_python_block_runs(code, tmp_path):
    if code.startswith(VNHOST_MARK):
        script = tmp_path / "block.py"
        script.write_text(code, encoding="utf-8")
        result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path)},
                            timeout=60, cwd=tmp_path)
        declared = EXPECTED_STATUS.match(code)
        status = int(declared.group(1)) if declared else 0
    else:
        result = run_python(code, env={"XDG_CONFIG_HOME": str(tmp_path)})
        status = 0
    assert result.returncode == status, result.stdout + result.stderr


def test_vnhost_blocks_end_the_application():
    # A block for the host says how it ends, with vnhost.quit(); and a block
    # that quits the host was written for it.
    for param in code_blocks("python"):
        code = param.values[0]
        assert code.startswith(VNHOST_MARK) == ("vnhost.quit(" in code), param.id


LINK = re.compile(r"\]\(([^)#\s]+)(#[^)]*)?\)")


@pytest.mark.parametrize("page", sorted(DOCS.glob("*.md")), ids=lambda p: p.name)
def test_relative_links_resolve(page):
    for target, _anchor in LINK.findall(page.read_text(encoding="utf-8")):
        if "://" in target:
            continue
        assert (page.parent / target).exists(), f"{page.name} links to missing {target}"


def virtuals_in_reference():
    """The names in the first column of virtuals.md's tables of overridable virtuals."""
    text = (DOCS / "virtuals.md").read_text(encoding="utf-8")
    overridable = text.split("## Not overridable")[0]
    return re.findall(r"^\| `(\w+)` \|", overridable, re.M)


def test_reference_lists_each_overridable_virtual_once():
    listed = virtuals_in_reference()
    assert len(listed) == len(set(listed)), [n for n in listed if listed.count(n) > 1]
    assert set(listed) == overridable_virtuals()


# A number of virtuals the prose names: "N virtuals", "the N Qt virtuals",
# "N of the widget's Qt virtuals", "all N names" (not "Qt 4 virtuals").
VIRTUALS_COUNT = re.compile(r"(?<!Qt )\b(\d+)\s+(?:of the widget's\s+)?(?:(?:overridable|Qt|QWidget)\s+)*"
                            r"(?:virtuals|overrides|names)\b")
PROSE = [ROOT / "README.md", ROOT / "CONTRIBUTING.md", ROOT / "vnui" / "pyside-vorn-bindings" / "VnMessageUI.pyi",
         *sorted(DOCS.glob("*.md")), *sorted((ROOT / "bench").glob("*.md"))]


@pytest.mark.parametrize("page", PROSE, ids=lambda p: p.name)
def test_the_prose_counts_the_tables_virtuals(page):
    # The prose need not say how many virtuals there are; where it does, it
    # says what the table holds.
    counts = VIRTUALS_COUNT.findall(page.read_text(encoding="utf-8"))
    assert [int(n) for n in counts if int(n) != len(overridable_virtuals())] == []


def test_troubleshooting_quotes_the_messages_users_see():
    text = (DOCS / "troubleshooting.md").read_text(encoding="utf-8")
    for message in [
        "Internal C++ object (VnMessageUI.VnMessageUI) already deleted.",
        "Invalid return value in function VnMessageUI.sizeHint, expected PySide2.QtCore.QSize, got str.",
        "'VnMessageUI.VnMessageUI.__init__' called with wrong argument types:",
        "'VnMessageUI.VnMessageUI.customMenu' called with wrong argument types:",
        "VnMessageUI.VnMessageUI(): got multiple values for keyword argument 'parent'.",
        "'_theLog' may not be deleted",
        "wrong type attributed to '_theLog', 'QTextEdit' or convertible type expected",
        "VnMessageUI.VnMessageUI.customMenu(int, int)",
        "the host's message log has been deleted",
        "the host's main window has been deleted",
        "[error] python: uncaught exception:",
        "log(): level must be an int, not str",
        "set_actions(): actions[0] must be a QAction, not NoneType",
        "WidgetHandler(): widget must be a VnMessageUI.VnMessageUI, not NoneType",
    ]:
        assert message in text, message


def settings_writers():
    """The docs' blocks and the examples that store settings."""
    writers = [pytest.param(param.values[0], id=param.id) for param in code_blocks("python")
               if "set_settings(" in param.values[0]]
    writers += [pytest.param(path.read_text(encoding="utf-8"), id=path.name)
                for path in sorted((ROOT / "examples").glob("*.py"))
                if "set_settings(" in path.read_text(encoding="utf-8")]
    return writers


@pytest.mark.parametrize("code", settings_writers())
def test_code_that_stores_settings_leaves_the_user_s_alone(code, tmp_path):
    # As a user runs it: no XDG_CONFIG_HOME (an empty one counts as none), a
    # home of its own, whose config directory must stay untouched.
    home = tmp_path / "home"
    home.mkdir()
    script = tmp_path / "script.py"
    script.write_text(code, encoding="utf-8")
    env = {"HOME": str(home), "XDG_CONFIG_HOME": ""}
    result = (run_vnhost("--offscreen", script, tmp_path / "log.txt", env=env, timeout=60, cwd=tmp_path)
              if code.startswith(VNHOST_MARK) or "import vnhost" in code
              else run_python(code, env=env))
    assert result.returncode == 0, result.stdout + result.stderr
    assert not (home / ".config" / "vnui").exists()
