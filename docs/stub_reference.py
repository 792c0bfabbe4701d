"""A Sphinx extension: the API reference of a module, written from its type
stub and checked against the built module.

    ```{stub-reference} vnui/host/vnhost.pyi
    :module: vnhost
    ```

reads the stub (a .pyi, or an annotated .py) with `ast` and writes a
py:module with a py:function, py:class, py:method or py:attribute for each
public name, with the stub's signature and docstring; the comment lines just
above a class member (the stub's notes on a group of members) come with it.
The built module is imported and compared: a public name the module has and
the stub lacks, a documented name the module lacks, or a parameter the
module's signature names differently is a warning (an error under -W). The
module's public names are its `__all__`, else what it defines itself; a
class's are those in its own `__dict__`. The words come from the stubs
because the extension types' runtime docstrings are empty.

Docstrings are plain text, as `help()` shows them: blank lines part
paragraphs, an indented block is code, `backquoted` text is code.
"""
import ast
import copy
import importlib
import inspect
import pathlib
import re
import types

from docutils import nodes
from docutils.parsers.rst import directives
from docutils.parsers.rst import Parser
from docutils.utils import new_document
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

logger = logging.getLogger(__name__)

# A placeholder comment in the generated reST; replaced by the text it names.
PLACEHOLDER = "stub-text "
BACKQUOTED = re.compile(r"`([^`]+)`")


class Member:
    """A name the stub declares: its directive, signature, docstring, the
    comment above it, and for a class, its members."""

    def __init__(self, kind, name, signature="", doc=None, note=None, members=(), node=None):
        self.kind, self.name, self.signature = kind, name, signature
        self.doc, self.note, self.members, self.node = doc, note, list(members), node


def comment_above(lines, node, floor):
    """The comment lines right above node, below line floor, without their '#'."""
    first = node.decorator_list[0].lineno if getattr(node, "decorator_list", None) else node.lineno
    found = []
    line = first - 2
    while line >= floor and lines[line].strip().startswith("#"):
        found.insert(0, lines[line].strip().lstrip("#").strip())
        line -= 1
    return " ".join(found) or None


def is_overload(node):
    return any(ast.unparse(d) in ("overload", "typing.overload") for d in getattr(node, "decorator_list", ()))


def string_after(body, index):
    """An attribute's docstring: the string statement that follows it."""
    if index + 1 < len(body):
        following = body[index + 1]
        if (isinstance(following, ast.Expr) and isinstance(following.value, ast.Constant)
                and isinstance(following.value.value, str)):
            return inspect.cleandoc(following.value.value)
    return None


def shown_arguments(node, in_class):
    """A function's arguments as the reference shows them: a method without self."""
    arguments = copy.deepcopy(node.args)
    static = any(ast.unparse(d) == "staticmethod" for d in node.decorator_list)
    if in_class and not static:
        for group in (arguments.posonlyargs, arguments.args):
            if group:
                del group[0]
                break
    return arguments


def shown_annotation(annotation):
    """An attribute's type as the reference shows it: a private descriptor
    class of the stub (_Field[QTextEdit]) shows as the type it gives."""
    if (isinstance(annotation, ast.Subscript) and isinstance(annotation.value, ast.Name)
            and annotation.value.id.startswith("_")):
        return ast.unparse(annotation.slice)
    return ast.unparse(annotation)


def stub_members(body, lines, in_class):
    """The members a module's or class's body declares, in order; of
    overloads, the implementation, or the first."""
    members = []
    floor = 0
    for index, node in enumerate(body):
        found = []
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            args = ast.unparse(shown_arguments(node, in_class))
            returns = f" -> {ast.unparse(node.returns)}" if node.returns else ""
            found.append(Member("method" if in_class else "function", node.name, f"({args}){returns}",
                                ast.get_docstring(node, clean=True)))
        elif isinstance(node, ast.ClassDef):
            member = Member("class", node.name, doc=ast.get_docstring(node, clean=True),
                            members=[m for m in stub_members(node.body, lines, True) if documented(m.name, True)])
            member.bases = ", ".join(ast.unparse(base) for base in node.bases)
            found.append(member)
        elif isinstance(node, (ast.AnnAssign, ast.Assign)):
            targets = [node.target] if isinstance(node, ast.AnnAssign) else node.targets
            annotation = shown_annotation(node.annotation) if isinstance(node, ast.AnnAssign) else ""
            found += [Member("attribute", target.id, annotation, string_after(body, index))
                      for target in targets if isinstance(target, ast.Name)]
        note = comment_above(lines, node, floor)
        floor = node.end_lineno
        for member in found:
            member.note, member.node = note, node
            same = [m for m in members if m.name == member.name]
            if same and not is_overload(node):
                members[members.index(same[0])] = member  # an implementation after its overloads
            elif not same:
                members.append(member)
    return members


def documented(name, in_class):
    """Whether a name the stub declares belongs in the reference: every
    member of a class but the special methods besides __init__; a module's
    public names."""
    if in_class:
        return not (name.startswith("__") and name.endswith("__")) or name == "__init__"
    return not name.startswith("_")


def runtime_public(namespace, module_name, in_class):
    """The public names a module or class has of its own."""
    if not in_class and hasattr(namespace, "__all__"):
        return set(namespace.__all__)
    names = set()
    items = vars(namespace).items()
    for name, value in items:
        if name.startswith("_") or isinstance(value, types.ModuleType):
            continue
        defined_in = getattr(value, "__module__", None)
        if not in_class and (inspect.isclass(value) or callable(value)) and defined_in != module_name:
            continue  # imported
        names.add(name)
    return names


def exists(owner, name):
    if hasattr(owner, name):
        return True
    # An instance attribute of a Python class: set by its __init__.
    init = getattr(owner, "__init__", None)
    code = getattr(init, "__code__", None)
    return inspect.isclass(owner) and code is not None and name in code.co_names


def parameter_names(node):
    names = [a.arg for a in (*node.args.posonlyargs, *node.args.args, *node.args.kwonlyargs)]
    return [n for n in names if n != "self"]


def text_nodes(text):
    """Plain docstring text as paragraphs and literal blocks."""
    result = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        lines = block.splitlines()
        if all(line.startswith(" ") for line in lines):
            code = inspect.cleandoc(block)
            result.append(nodes.literal_block(code, code))
            continue
        paragraph = nodes.paragraph()
        joined = " ".join(line.strip() for line in lines)
        position = 0
        for match in BACKQUOTED.finditer(joined):
            paragraph += nodes.Text(joined[position:match.start()])
            paragraph += nodes.literal(match.group(1), match.group(1))
            position = match.end()
        paragraph += nodes.Text(joined[position:])
        result.append(paragraph)
    return result


class StubReference(SphinxDirective):
    required_arguments = 1
    option_spec = {"module": directives.unchanged_required}

    def run(self):
        stub = pathlib.Path(self.config.stub_reference_root) / self.arguments[0]
        module_name = self.options["module"]
        self.env.note_dependency(str(stub))
        source = stub.read_text(encoding="utf-8")
        tree = ast.parse(source, str(stub))
        lines = source.splitlines()
        members = [m for m in stub_members(tree.body, lines, False) if documented(m.name, False)]
        module = importlib.import_module(module_name)
        self.texts = []
        self.check(module, module_name, members, stub, False)

        rst = [f".. py:module:: {module_name}", ""]
        module_doc = ast.get_docstring(tree, clean=True) or inspect.getdoc(module)
        if module_doc:
            rst += self.placeholder(module_doc)
        for member in members:
            rst += self.member_rst(member, "")
        # The generated text is reST, whatever the page's own markup.
        document = new_document(str(stub), self.state.document.settings)
        document.reporter = self.state.document.reporter
        Parser().parse("\n".join(rst), document)
        for comment in list(document.findall(nodes.comment)):
            text = comment.astext()
            if text.startswith(PLACEHOLDER):
                comment.replace_self(text_nodes(self.texts[int(text[len(PLACEHOLDER):])]))
        return document.children

    def placeholder(self, text, indent=""):
        self.texts.append(text)
        return [f"{indent}.. {PLACEHOLDER}{len(self.texts) - 1}", ""]

    def member_rst(self, member, indent):
        rst = []
        if member.note:
            rst += self.placeholder(member.note, indent)
        if member.kind == "attribute":
            rst.append(f"{indent}.. py:attribute:: {member.name}")
            if member.signature:
                rst.append(f"{indent}   :type: {member.signature}")
        else:
            rst.append(f"{indent}.. py:{member.kind}:: {member.name}{member.signature}")
        rst.append("")
        inner = indent + "   "
        if member.kind == "class" and member.bases:
            rst += [f"{inner}Bases: ``{member.bases}``", ""]
        if member.doc:
            rst += self.placeholder(member.doc, inner)
        for child in member.members:
            rst += self.member_rst(child, inner)
        return rst

    def warn(self, stub, node, message):
        logger.warning(message, location=(str(stub), getattr(node, "lineno", None)))

    def check(self, owner, owner_name, members, stub, in_class, node=None):
        """Warns where the stub and the built module or class disagree."""
        listed = {m.name for m in members}
        for name in sorted(runtime_public(owner, owner_name, in_class) - listed):
            self.warn(stub, node, f"{owner_name}.{name} is in the built module but not in the stub")
        for member in members:
            full = f"{owner_name}.{member.name}"
            if not exists(owner, member.name):
                self.warn(stub, member.node, f"{full} is in the stub but not in the built module")
                continue
            value = getattr(owner, member.name, None)
            if member.kind == "class":
                self.check(value, full, member.members, stub, True, member.node)
            elif member.kind in ("function", "method"):
                self.check_signature(value, full, member, stub)

    def check_signature(self, value, full, member, stub):
        try:
            runtime = [p for p in inspect.signature(value).parameters if p != "self"]
        except (TypeError, ValueError):
            return  # the runtime gives no signature
        stub_names = parameter_names(member.node)
        if stub_names[:len(runtime)] != runtime:
            self.warn(stub, member.node,
                      f"{full}: the built module's parameters {runtime} do not begin the stub's {stub_names}")


def setup(app):
    app.add_config_value("stub_reference_root", ".", "env")
    app.add_directive("stub-reference", StubReference)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
