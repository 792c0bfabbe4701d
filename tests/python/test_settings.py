"""The host's settings file: values kept exactly or refused with where they
are, paths that are no regular file refused instead of waited on, nothing
written that cannot be read back, and several processes writing at once
without losing each other's keys."""
import json
import os
import re
import socket
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import PROBE_DIR, PYTHON, PYTHON_DIR, ROOT

import vnhost


@pytest.fixture
def config(tmp_path, monkeypatch):
    """A settings directory of the test's own; the settings file's path."""
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    (tmp_path / "vnui").mkdir()
    return tmp_path / "vnui" / "vnhost.json"


# Values PySide2's QVariant conversion would change: each must come back as it was.
EXACT_VALUES = {
    "NUL in a str": "a\x00b",
    "only NUL": "\x00",
    "lone surrogate": "\ud800x",
    "astral": "\U0001F600",
    "negative zero": -0.0,
    "shortest float": 0.1 + 0.2,
    "2**63": 2**63,
    "2**64": 2**64,
    "-2**63 - 1": -2**63 - 1,
    "big int": 10**200,
    "nested": [{"k\x00ey": ["\x00", -0.0, 2**70]}],
}


def exact(value):
    """A comparable form that tells -0.0 from 0.0 and 1 from 1.0."""
    if isinstance(value, float):
        return ("float", repr(value))
    if isinstance(value, list):
        return [exact(item) for item in value]
    if isinstance(value, dict):
        return {key: exact(item) for key, item in value.items()}
    return (type(value).__name__, value)


# A value of each type settings hold, as the refusal message names the type.
VALUE_TYPES = {
    "str": "text",
    "int": 7,
    "float": 2.0,
    "bool": True,
    "bytes": b"\x00\x01",
    "None": None,
    "lists": [1, "two"],
    "str-keyed dicts": {"a": 1},
}


def held_types():
    """The types the settings codec holds, as its refusal message lists them:
    the values, then the containers."""
    with pytest.raises(TypeError) as refused:
        vnhost.set_settings({"k": object()})
    listed = re.search(r"\(settings hold (.*) and (lists.*) of those\)$", str(refused.value))
    assert listed, refused.value
    return listed[1].split(", "), listed[2].split(" and ")


def guide_settings_section():
    guide = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")
    return guide.split("\n### Settings\n", 1)[1].split("\n### ", 1)[0]


def test_each_type_settings_hold_comes_back_as_it_went_and_the_docs_name_it(qapp, config):
    values, containers = held_types()
    assert values + containers == list(VALUE_TYPES), "a type the codec holds has no row here, or a row no type"
    tags = set()
    for name, value in VALUE_TYPES.items():
        vnhost.set_settings({name: value})
        back = vnhost.settings()[name]
        assert type(back) is type(value) and exact(back) == exact(value), name
        stored = json.loads(config.read_text())[name]
        if isinstance(stored, dict):
            tags.update(stored)
    # The guide's Settings section: the types in its list, every tag the file
    # holds in its description of the file.
    section = guide_settings_section()
    listed = re.search(r"values are (.*?),\s+and lists and `str`-keyed dicts of those", section, re.S)
    assert listed and re.findall(r"`([^`]+)`", listed[1]) == values, "docs/guide.md's Settings names other types"
    for tag in tags:
        assert '`{"%s": ' % tag in section, f"docs/guide.md's Settings does not show the tag {tag!r}"
    # The docstrings of the module and its stub name each type.
    stub = (ROOT / "vnui" / "host" / "vnhost.pyi").read_text(encoding="utf-8")
    stub_doc = stub.split("def set_settings(", 1)[1].split('"""')[1]
    for doc in (vnhost.set_settings.__doc__, stub_doc):
        for name in values:
            assert re.search(r"\b%s\b" % re.escape(name), doc), (name, doc)


@pytest.mark.parametrize("name", EXACT_VALUES)
def test_values_pyside2_would_change_come_back_exactly(qapp, config, name):
    value = EXACT_VALUES[name]
    vnhost.set_settings({name: value, "key\x00with NUL": 1})
    assert exact(vnhost.settings()) == exact({name: value, "key\x00with NUL": 1})
    vnhost.set_values([value, "a\x00b"])
    assert exact(vnhost.values()) == exact([value, "a\x00b"])
    # What a big int is in the file: tagged digits another program can read.
    if name == "big int":
        assert json.loads(config.read_text())[name] == {"int": str(10**200)}


def test_what_a_qvariant_cannot_hold_travels_in_the_values_as_the_object_itself(qapp):
    # An int beyond 64 bits, and surrogates side by side as code points of
    # their own (UTF-16 text has only the character they encode).
    big, pair = 2**100, "\udbff\udfff"
    vnhost.set_values([big, pair, {pair: 1}])
    values = vnhost.values()
    assert values[0] is big and values[1] is pair and list(values[2]) == [pair]


@pytest.mark.parametrize("text, expected", [
    # Numbers edited by hand read as they are written: a fraction or an
    # exponent makes a float, digits alone an int of any size.
    ('{"n": 1e3}', {"n": 1000.0}),
    ('{"n": 1.0}', {"n": 1.0}),
    ('{"n": -0.0}', {"n": -0.0}),
    ('{"n": 1000}', {"n": 1000}),
    ('{"n": 123456789012345678901234567890}', {"n": 123456789012345678901234567890}),
    ('{"n": {"float": 2}}', {"n": 2.0}),
    ('{"n": [1, 2E1, {"dict": {"x": 3e-1, "y\\u0000": 4}}]}', {"n": [1, 20.0, {"x": 0.3, "y\x00": 4}]}),
    ('{"a\\"b": 1.5, "a": 2}', {'a"b': 1.5, "a": 2}),
])
def test_numbers_written_by_hand_keep_their_form(qapp, config, text, expected):
    config.write_text(text)
    assert exact(vnhost.settings()) == exact(expected)


def test_unstorable_values_are_refused_with_where_they_are_and_nothing_printed(python_runner):
    # In a fresh interpreter, to see everything it prints.
    done = python_runner(textwrap.dedent("""
        import os, tempfile
        os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp()
        import vnhost
        vnhost.set_settings({"kept": 1})
        for bad in [{"k": (1, 2)}, {"k": {"a": [1, {"b": object()}]}}, {"k": {"x": {1: 2}}},
                    {"": 1}, {"k": [10**5000]}, {"k": "\\udbff\\udfff"}, {"k": {"\\udbff\\udfff": 1}}, {"k": {"x": "\\ud800"}, "t": b"x", "q": set()}]:
            try:
                vnhost.set_settings(bad)
            except TypeError as error:
                print(error)
        print(vnhost.settings())
    """))
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout.splitlines() == [
        "set_settings(): settings['k'] cannot be stored: a value of type tuple (settings hold str, int, "
        "float, bool, bytes, None and lists and str-keyed dicts of those)",
        "set_settings(): settings['k']['a'][1]['b'] cannot be stored: a value of type object (settings hold "
        "str, int, float, bool, bytes, None and lists and str-keyed dicts of those)",
        "set_settings(): settings['k']['x'][1] cannot be stored: a dict key of type int (dict keys are str)",
        "set_settings(): settings[''] cannot be stored: a setting's key must not be empty",
        "set_settings(): settings['k'][0] cannot be stored: an int too large for its digits to be written "
        "(Exceeds the limit (4300 digits) for integer string conversion; use sys.set_int_max_str_digits() "
        "to increase the limit)",
        "set_settings(): settings['k'] cannot be stored: a str with a surrogate pair of its own, which UTF-16 "
        "text cannot tell from the character the pair encodes",
        "set_settings(): settings['k']['\\udbff\\udfff'] cannot be stored: a dict key with a surrogate pair of "
        "its own, which UTF-16 text cannot tell from the character the pair encodes",
        "set_settings(): settings['q'] cannot be stored: a value of type set (settings hold str, int, float, "
        "bool, bytes, None and lists and str-keyed dicts of those)",
        "{'kept': 1}",
    ]


@pytest.fixture
def recursion_limit():
    """Room for lists nested deeper than the file can hold."""
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(5000)
    yield
    sys.setrecursionlimit(old)


def nested(depth, make, leaf=1):
    value = leaf
    for _ in range(depth):
        value = make(value)
    return value


# The file is read back by a reader that stops at 1024 levels; the settings
# object is one, a list takes one more, a dict two ({"dict": {...}}), a float
# one ({"float": ...}).
@pytest.mark.parametrize("make, leaf, deepest", [(lambda v: [v], 1, 1023), (lambda v: {"d": v}, 1, 511),
                                                 (lambda v: [v], 0.5, 1022)],
                         ids=["lists", "dicts", "lists of a float"])
def test_nesting_the_file_cannot_read_back_is_refused_on_write(qapp, config, recursion_limit, make, leaf,
                                                               deepest):
    vnhost.set_settings({"kept": "yes"})
    vnhost.set_settings({"kept": "yes", "deep": nested(deepest, make, leaf)})
    assert vnhost.settings()["deep"] == nested(deepest, make, leaf)
    before = config.read_bytes()
    with pytest.raises(TypeError, match=r"set_settings\(\): settings\['deep'\] cannot be stored: "
                                        r"nested too deeply for the settings file to be read back"):
        vnhost.set_settings({"kept": "yes", "deep": nested(deepest + 1, make, leaf)})
    assert config.read_bytes() == before
    assert vnhost.settings()["kept"] == "yes"


def test_the_600_deep_dict_is_refused_and_the_settings_stay_readable(qapp, config):
    vnhost.set_settings({"kept": "yes"})
    with pytest.raises(TypeError, match="nested too deeply"):
        vnhost.set_settings({"kept": "yes", "deep": nested(600, lambda v: {"d": v})})
    assert vnhost.settings() == {"kept": "yes"}


# --- paths that are no regular file ---------------------------------------------------

def make_fifo(path):
    os.mkfifo(path)


def make_directory(path):
    path.mkdir()


def make_socket(path):
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(path))
    server.close()  # the socket file stays


def linked(make):
    """A link to what `make` makes beside the path."""
    def make_link(path):
        make(path.with_name("target"))
        path.symlink_to(path.with_name("target"))
    return make_link


# Never a real device: a host that wrote through a link to one would replace it.
NON_REGULAR = {
    "FIFO": make_fifo,
    "directory": make_directory,
    "socket": make_socket,
    "link to a FIFO": linked(make_fifo),
    "link to a directory": linked(make_directory),
}


# In a fresh interpreter with its own time limit: the fault was a wait for ever.
@pytest.mark.parametrize("kind", NON_REGULAR)
@pytest.mark.parametrize("where", ["vnhost.json", "vnhost.ini", "vnhost.json.lock"])
def test_a_settings_path_that_is_no_regular_file_is_refused_not_waited_on(python_runner, tmp_path, kind, where):
    (tmp_path / "vnui").mkdir()
    NON_REGULAR[kind](tmp_path / "vnui" / where)
    done = python_runner(textwrap.dedent("""
        import vnhost
        for call in (vnhost.settings, lambda: vnhost.set_settings({"n": 1})):
            try:
                call()
                print("ok")
            except (RuntimeError, OSError) as error:
                print(type(error).__name__, error)
    """), env={"XDG_CONFIG_HOME": str(tmp_path)}, timeout=30)
    assert done.returncode == 0, done.stderr
    path = tmp_path / "vnui" / where
    if where == "vnhost.json":
        expected = [f"RuntimeError settings(): cannot read {path}: not a regular file",
                    f"OSError set_settings(): cannot write {path}: not a regular file"]
    elif where == "vnhost.ini":  # read only while there is no vnhost.json
        expected = [f"RuntimeError settings(): cannot read {path}: not a regular file",
                    f"OSError set_settings(): cannot write {tmp_path / 'vnui' / 'vnhost.json'}: "
                    f"cannot read {path}: not a regular file"]
    else:
        expected = ["ok", f"OSError set_settings(): cannot write {tmp_path / 'vnui' / 'vnhost.json'}: "
                          f"its lock file {path} is not a regular file"]
    assert done.stdout.splitlines() == expected
    assert not (tmp_path / "vnui" / "vnhost.json").is_file()  # nothing written, nothing replaced


def test_a_link_to_a_regular_settings_file_is_followed_and_kept(qapp, config, tmp_path):
    target = tmp_path / "elsewhere.json"
    target.write_text('{"n": 1}')
    config.symlink_to(target)
    assert vnhost.settings() == {"n": 1}
    vnhost.set_settings({"n": 2})
    assert config.is_symlink() and json.loads(target.read_text()) == {"n": 2}


# --- several processes ------------------------------------------------------------------

WRITER = textwrap.dedent("""
    import sys, time
    import vnhost
    me, rounds, start = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    while time.time() < start:  # all start together
        time.sleep(0.001)
    for i in range(rounds):
        settings = vnhost.settings()
        settings[f"{me}/{i}"] = i
        if me == "p0" and i == 0:
            del settings["doomed"]  # removed once, by this process only
        vnhost.set_settings(settings)
""")


def other_home_linking_the_file(config, home):
    """A second config directory whose settings file is a link to `config`."""
    (home / "vnui").mkdir(parents=True)
    (home / "vnui" / "vnhost.json").symlink_to(config)
    return home


def other_home_linking_the_directory(config, home):
    """A second config directory whose vnui directory is a link to config's."""
    home.mkdir()
    (home / "vnui").symlink_to(config.parent)
    return home


# Where half the writers find their settings: the same path, or a path
# reaching the same file through a link.
SECOND_HOME = {
    "one path": lambda config, home: config.parent.parent,
    "a link to the file": other_home_linking_the_file,
    "a link to the directory": other_home_linking_the_directory,
}


@pytest.mark.parametrize("second", SECOND_HOME)
def test_processes_writing_at_once_keep_each_other_s_keys_and_removals(qapp, config, tmp_path, second):
    vnhost.set_settings({"doomed": "x", "shared": 1})
    homes = [config.parent.parent, SECOND_HOME[second](config, tmp_path / "second")]
    processes, rounds = 4, 40
    start = time.time() + 1.0
    children = [subprocess.Popen([PYTHON, "-c", WRITER, f"p{n}", str(rounds), str(start)],
                                 env=dict(os.environ, XDG_CONFIG_HOME=str(homes[n % 2]),
                                          PYTHONPATH=os.pathsep.join([str(PYTHON_DIR), str(PROBE_DIR)])),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for n in range(processes)]
    for child in children:
        out, err = child.communicate(timeout=120)
        assert child.returncode == 0, err
    stored = vnhost.settings()
    missing = {f"p{n}/{i}" for n in range(processes) for i in range(rounds)} - set(stored)
    assert not missing, f"{len(missing)} of {processes * rounds} keys lost"
    assert "doomed" not in stored and stored["shared"] == 1
    # No lock file or temporary file left behind.
    assert sorted(os.listdir(config.parent)) == ["vnhost.json"]


def test_a_settings_file_replaced_by_a_link_between_read_and_write(qapp, config, tmp_path):
    vnhost.set_settings({"a": 1, "b": 1})
    assert vnhost.settings() == {"a": 1, "b": 1}
    # Another program makes the path a link to a file of its own.
    elsewhere = tmp_path / "elsewhere.json"
    elsewhere.write_text(json.dumps({"a": 5, "b": 7, "c": 3}))
    config.unlink()
    config.symlink_to(elsewhere)
    # What this process read and removed ("b") was in the other file: the
    # write goes through the link, sets what it holds, and takes nothing
    # from the file it never read.
    vnhost.set_settings({"a": 2})
    assert config.is_symlink() and json.loads(elsewhere.read_text()) == {"a": 2, "b": 7, "c": 3}
    assert vnhost.settings() == {"a": 2, "b": 7, "c": 3}
    vnhost.set_settings({"a": 2, "c": 3})  # now read there: a removal counts
    assert json.loads(elsewhere.read_text()) == {"a": 2, "c": 3}
    assert sorted(os.listdir(config.parent)) == ["vnhost.json"]


def test_a_write_changes_only_what_this_process_changed(qapp, config):
    vnhost.set_settings({"mine": 1, "theirs": 1, "gone": 1})
    assert vnhost.settings() == {"mine": 1, "theirs": 1, "gone": 1}
    # Another process changes "theirs" and adds "new" meanwhile.
    config.write_text(json.dumps({"mine": 1, "theirs": 2, "gone": 1, "new": 3}))
    # This one changes "mine" (1 to 1.0 is a change of type), removes "gone", keeps the rest as it read them.
    vnhost.set_settings({"mine": 1.0, "theirs": 1})
    assert exact(vnhost.settings()) == exact({"mine": 1.0, "theirs": 2, "new": 3})


def test_a_lock_left_by_a_process_that_ended_is_taken_over(qapp, config, python_runner):
    done = python_runner(textwrap.dedent(f"""
        import os
        from PySide2 import QtCore
        lock = QtCore.QLockFile({str(config) + ".lock"!r})
        assert lock.tryLock(0)
        os._exit(0)  # ends without unlocking
    """))
    assert done.returncode == 0, done.stderr
    assert os.path.exists(str(config) + ".lock")
    vnhost.set_settings({"after": 1})
    assert vnhost.settings() == {"after": 1}
    assert not os.path.exists(str(config) + ".lock")


def test_threads_reading_and_writing_at_once_see_whole_settings(qapp, config):
    """The calls give the interpreter lock up during file work: each still
    sees a whole file, and serialised read-modify-writes lose nothing."""
    import threading
    from conftest import join_all
    guard = threading.Lock()
    errors = []

    def work(me):
        try:
            for i in range(20):
                with guard:
                    settings = vnhost.settings()
                    settings[f"{me}/{i}"] = i
                    vnhost.set_settings(settings)
                assert isinstance(vnhost.settings(), dict)  # unguarded: never a torn file
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(f"t{n}",)) for n in range(4)]
    for thread in threads:
        thread.start()
    join_all(threads)
    assert errors == []
    assert set(vnhost.settings()) == {f"t{n}/{i}" for n in range(4) for i in range(20)}


def test_an_integer_with_more_digits_than_python_reads_is_a_read_error(qapp, config):
    config.write_text('{"n": {"int": "%s"}}' % ("7" * 5000))
    with pytest.raises(RuntimeError, match=rf"settings\(\): cannot read {config}: Exceeds the limit"):
        vnhost.settings()


@pytest.mark.parametrize("variable", ["XDG_CONFIG_HOME", "HOME"])
def test_a_config_directory_whose_name_is_no_text_is_refused(tmp_path, variable):
    # Bytes that are no UTF-8: Qt would name another directory (with U+FFFD) and write there.
    odd = os.fsencode(str(tmp_path)) + b"/caf\xe9"
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    env = {os.fsencode(k): os.fsencode(v) for k, v in env.items()}
    env[variable.encode()] = odd + (b"/.config" if variable == "XDG_CONFIG_HOME" else b"")
    if variable == "HOME":
        env[b"XDG_CONFIG_HOME"] = b""
    code = textwrap.dedent("""
        import vnhost
        for call in (vnhost.settings, lambda: vnhost.set_settings({"n": 1})):
            try:
                call()
                print("ok")
            except (RuntimeError, OSError) as error:
                print(type(error).__name__, str(error).split(": ", 2)[-1])
    """)
    done = subprocess.run([PYTHON, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    reason = f"${variable} is not text in the locale's encoding, so the file under it cannot be named"
    assert done.stdout.splitlines() == [f"RuntimeError {reason}", f"OSError {reason}"]
    assert os.listdir(tmp_path) == []  # nothing made under another name
