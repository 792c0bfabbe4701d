"""The suite's own rules, checked on its sources: nothing a test (or the
benchmark driver) starts or waits for can keep it waiting forever."""
import ast
import pathlib

import pytest

from conftest import ROOT

SOURCES = sorted((ROOT / "tests" / "python").glob("*.py")) + sorted((ROOT / "bench").glob("*.py"))
SUBPROCESS_CALLS = {"run", "call", "check_call", "check_output"}


def unbounded_waits(tree):
    """(line, text) of each call that may wait without end: a subprocess
    function or communicate() without timeout=, a join() or wait() with no
    argument at all."""
    found = []
    for node in ast.walk(tree):
        if not isinstance(node, ast.Call) or not isinstance(node.func, ast.Attribute):
            continue
        name, owner = node.func.attr, node.func.value
        keywords = {k.arg for k in node.keywords}
        if isinstance(owner, ast.Name) and owner.id == "subprocess" and name in SUBPROCESS_CALLS | {"Popen"}:
            if name != "Popen" and "timeout" not in keywords:
                found.append((node.lineno, ast.unparse(node)))
        elif name == "communicate" and "timeout" not in keywords:
            found.append((node.lineno, ast.unparse(node)))
        elif name in ("join", "wait") and not node.args and not node.keywords:
            found.append((node.lineno, ast.unparse(node)))
    return found


@pytest.mark.parametrize("source", SOURCES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_every_wait_has_a_limit(source):
    assert unbounded_waits(ast.parse(source.read_text(encoding="utf-8"))) == []


def test_the_check_finds_unbounded_waits():
    code = "\n".join([
        "subprocess.run(['x'])",
        "subprocess.run(['x'], timeout=5)",
        "subprocess.check_output(['x'])",
        "proc.communicate()",
        "proc.communicate(timeout=5)",
        "thread.join()",
        "thread.join(5)",
        "event.wait()",
        "', '.join(names)",
    ])
    assert [line for line, _ in unbounded_waits(ast.parse(code))] == [1, 3, 4, 6, 8]
