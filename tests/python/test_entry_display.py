"""What a person sees of an entry in the log's view, from its pixels and
its layout: every part readable on light and dark palettes (the contrast of
each part's ink against the background, from a grab), a long entry shortened
in the view and whole everywhere else, and bidirectional controls shown by
their code points without reordering anything."""
import collections
import os

import pytest
from PySide2 import QtCore, QtGui, QtWidgets

import VnMessageUI
import vnmessageui_logging as vnlog
import vnprobe

PICTURES = os.environ.get("VNUI_TEST_PICTURES")  # a directory: the grabs are kept there to look at
SHOWN = 10_000  # characters of a text the view shows


def palette(base, text, window=None):
    colours = QtGui.QPalette()
    for role, colour in ((QtGui.QPalette.Base, base), (QtGui.QPalette.Text, text),
                         (QtGui.QPalette.Window, window or base), (QtGui.QPalette.WindowText, text)):
        colours.setColor(role, QtGui.QColor(colour))
    return colours


PALETTES = {
    "light": palette("#ffffff", "#000000", "#efefef"),
    "dark": palette("#1e1e1e", "#e0e0e0", "#2d2d2d"),
    "dark blue": palette("#002b36", "#93a1a1"),
    "mid grey": palette("#9a9a9a", "#000000"),
}


def luminance(colour):
    def linear(v):
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF())


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)))
    return (lb + 0.05) / (la + 0.05)


def block_of(log, number):
    return log._theLog.document().findBlockByNumber(number)


def x_at(log, block, index):
    """Where the cursor stands, in the view, before character `index` of the block."""
    cursor = QtGui.QTextCursor(block)
    cursor.setPosition(block.position() + index)
    return log._theLog.cursorRect(cursor).x()


def part_rect(log, block, start, end):
    """The rectangle, in the widget, of the block's characters start..end (on one line)."""
    view = log._theLog
    line = block.layout().lineForTextPosition(start)
    assert end <= line.textStart() + line.textLength(), "the part is on one line"
    cursor = QtGui.QTextCursor(block)
    cursor.setPosition(block.position() + start)
    first = view.cursorRect(cursor)
    # The line's own x of the end: at a line's end the cursor stands at the next line's start.
    width = round(line.cursorToX(end)[0] - line.cursorToX(start)[0])
    corner = view.viewport().mapTo(log, QtCore.QPoint(first.x() + min(width, 0), first.y()))
    return QtCore.QRect(corner, QtCore.QSize(abs(width), first.height()))


def line_pieces(block, start, end):
    """The pieces (start, end) of the block's characters start..end, one for each line they are laid out on."""
    layout = block.layout()
    pieces = []
    while start < end:
        line = layout.lineForTextPosition(start)
        piece_end = min(end, line.textStart() + line.textLength())
        if block.text()[start:piece_end].strip():
            pieces.append((start, piece_end))
        start = piece_end
    return pieces


def ink_and_background(image, rect):
    """The part's background (its commonest pixel) and ink (the pixel that stands out most on it)."""
    pixels = collections.Counter(image.pixel(x, y) for x in range(rect.left(), rect.right() + 1)
                                 for y in range(rect.top(), rect.bottom() + 1))
    background = QtGui.QColor(pixels.most_common(1)[0][0])
    ink = max((QtGui.QColor(rgb) for rgb in pixels), key=lambda colour: contrast(colour, background))
    return ink, background


def grab(log, name):
    image = log.grab().toImage()
    if PICTURES:
        image.save(os.path.join(PICTURES, name + ".png"))
    return image


def made_log(width=560, height=260):
    log = VnMessageUI.VnMessageUI()
    log.resize(width, height)
    return log


# One entry of each kind of level, and one with a note of the view's own:
# (level, source, text); every part is measured.
ENTRIES = [(0, "disk", "debug entry"), (1, "disk", "info entry"), (2, "disk", "warning entry"),
           (3, "disk", "error entry"), (7, "disk", "numbered level"), (1, "net", "control \u202e shown")]


def parts_of(text):
    """The parts of a shown entry "[level] source: text": (name, start, end)."""
    label_end = text.index("]") + 1
    source_end = text.index(": ")
    parts = [("label", 0, label_end), ("source", label_end + 1, source_end), ("text", source_end + 2, len(text))]
    if "<U+" in text:
        start = text.index("<U+")
        parts.append(("note", start, text.index(">", start) + 1))
    return parts


@pytest.mark.parametrize("width", [250, 800], ids=["narrow", "wide"])
@pytest.mark.parametrize("change", [False, True], ids=["palette set first", "palette changed between entries"])
@pytest.mark.parametrize("name", sorted(PALETTES))
def test_every_part_of_every_level_is_readable_on_the_palette(qapp, name, change, width):
    # With the palette changed, the entries logged under the old one come
    # first, coloured anew once the event loop has run, then those logged
    # after the change: all are measured. Narrow, the entries wrap: each line
    # of a part is measured.
    log = made_log(width, 480)
    if change:
        other = PALETTES["dark" if name == "light" else "light"]
        log.setPalette(other)
        for level, source, text in ENTRIES:
            vnlog.log(log, level, text, source=source)
    log.setPalette(PALETTES[name])
    for level, source, text in ENTRIES:
        vnlog.log(log, level, text, source=source)
    QtWidgets.QApplication.processEvents()
    image = grab(log, f"palette-{name.replace(' ', '-')}{'-changed' if change else ''}-{width}")
    base = PALETTES[name].color(QtGui.QPalette.Base)
    seen, parts = [], 0
    for number in range(log._theLog.document().blockCount()):
        block = block_of(log, number)
        for part, start, end in parts_of(block.text()):
            parts += 1
            for piece_start, piece_end in line_pieces(block, start, end):
                ink, background = ink_and_background(image, part_rect(log, block, piece_start, piece_end))
                assert background == base, (block.text(), part, background.name())
                seen.append((block.text()[piece_start:piece_end], part, round(contrast(ink, background), 2)))
    unreadable = [s for s in seen if s[2] < 4.5]
    assert not unreadable, f"below 4.5:1 on {name}: {unreadable} (all: {seen})"
    assert parts == (3 * len(ENTRIES) + 1) * (2 if change else 1)
    # Narrow, some parts take two lines; wide, each part takes one.
    assert (len(seen) > parts) == (width == 250), seen


def test_the_levels_keep_their_own_colours_on_a_light_palette(qapp):
    # Readable colours are not bought by dropping the levels' distinction.
    log = made_log()
    log.setPalette(PALETTES["light"])
    for level, source, text in ENTRIES[:4]:
        vnlog.log(log, level, text, source=source)
    image = grab(log, "levels-light")
    inks = []
    for number in range(4):
        block = block_of(log, number)
        _, start, end = parts_of(block.text())[0]
        inks.append(ink_and_background(image, part_rect(log, block, start, end))[0].name())
    assert inks == ["#707070", "#000000", "#b06000", "#c00000"]


# Texts around the bound of what the view shows: (text, what the view shows of it).
LONG = {
    "exactly the bound": ("x" * SHOWN, "x" * SHOWN),
    "one more": ("x" * SHOWN + "y", "x" * SHOWN + " … 1 more character"),
    # Characters, not UTF-16 units: the astral characters count one each and are never cut in two.
    "astral characters": ("\U0001f600" * (SHOWN + 5), "\U0001f600" * SHOWN + " … 5 more characters"),
    "a million": ("é" * 999_000 + "z" * 1000, "é" * SHOWN + " … 990000 more characters"),
    # At most 1,000 lines; "\r\n" is two characters, shown as one break.
    "many lines": ("ab\r\n" * 3000, "ab\u2028" * 999 + "ab … 8002 more characters"),
    "long lines": ("abcdefghijklmnopqrstuvwxyz\n" * 400,
                   "abcdefghijklmnopqrstuvwxyz\u2028" * 370 + "abcdefghij … 800 more characters"),
    # A control counts as the characters that show it, and is never cut.
    "controls": ("\u202e" * 2000, "<U+202E>" * 1250 + " … 750 more characters"),
    "a control at the bound": ("x" * 9995 + "\u202e", "x" * 9995 + " … 1 more character"),
}


@pytest.mark.parametrize("case", sorted(LONG))
def test_a_long_entry_is_shortened_in_the_view_and_whole_everywhere_else(qapp, tmp_path, case):
    text, shown = LONG[case]
    log = made_log()
    logged = []
    log.messageLogged.connect(lambda level, message: logged.append(message))
    vnlog.log(log, 2, text)
    vnlog.log(log, 1, "after it")
    assert [block_of(log, n).text() for n in range(2)] == ["[warning] script: " + shown, "[info] script: after it"]
    assert logged == [text, "after it"]
    assert vnprobe.history_of(log) == ["[warning] script: " + text, "[info] script: after it"]
    path = tmp_path / "log.txt"
    vnlog.save_log_to(log, str(path))
    saved = path.read_text(encoding="utf-8")
    assert saved == "[warning] script: " + text.replace("\r", "\\r").replace("\n", "\\n") + "\n[info] script: after it\n"


def test_a_long_source_is_shortened_and_its_line_breaks_stay_in_its_entry(qapp, tmp_path):
    log = made_log()
    vnlog.log(log, 1, "one", source="s" * (SHOWN + 2))
    vnlog.log(log, 1, "two", source="first\nsecond")
    document = log._theLog.document()
    assert [block_of(log, n).text() for n in range(document.blockCount())] == [
        "[info] " + "s" * SHOWN + " … 2 more characters: one", "[info] first\u2028second: two"]
    path = tmp_path / "log.txt"
    vnlog.save_log_to(log, str(path))
    assert path.read_text(encoding="utf-8") == f"[info] {'s' * (SHOWN + 2)}: one\n[info] first\\nsecond: two\n"


# Bidirectional controls in a text or a source: (source, text, what the view
# shows after the source, words that stay in their written order, left to right).
BIDI = {
    "override U+202E": ("script", "abc\u202eevil def", "abc<U+202E>evil def", ["abc", "evil", "def"]),
    "override U+202D in Hebrew": ("script", "\u202d\u05d0\u05d1 x", "<U+202D>\u05d0\u05d1 x", []),
    "embedding U+202B, pop U+202C": ("script", "\u202bone, two\u202c three", "<U+202B>one, two<U+202C> three",
                                     ["one", "two", "three"]),
    "embedding U+202A": ("script", "\u202a\u05d0 and", "<U+202A>\u05d0 and", []),
    "isolate U+2066 to U+2069": ("script", "\u2066a\u2069 \u2067evil: ok\u2069 \u2068b\u2069",
                                 "<U+2066>a<U+2069> <U+2067>evil: ok<U+2069> <U+2068>b<U+2069>",
                                 ["a", "evil", "ok", "b"]),
    "isolate U+2067 never closed": ("script", "\u2067evil: ok", "<U+2067>evil: ok", ["evil", "ok"]),
    "marks U+200E, U+200F, U+061C": ("script", "\u200e1\u200f2\u061c3", "<U+200E>1<U+200F>2<U+061C>3", []),
    "override in the source": ("\u202eevil", "after", "<U+202E>evil: after", ["evil", "after"]),
}


def assert_written_order(log, block, words, after):
    text = block.text()
    starts = []
    for word in words:
        at = text.index(word, after)
        xs = [x_at(log, block, at + k) for k in range(len(word))]
        assert xs == sorted(xs) and len(set(xs)) == len(xs), f"{word!r} shown reversed in {text!r}: {xs}"
        starts.append(xs[0])
        after = at + len(word)
    assert starts == sorted(starts), f"{words} out of order in {text!r}: {starts}"


@pytest.mark.parametrize("case", sorted(BIDI))
def test_bidirectional_controls_are_shown_and_reorder_nothing(qapp, tmp_path, case):
    source, text, shown, words = BIDI[case]
    log = made_log(900, 200)
    vnlog.log(log, 1, "before")
    vnlog.log(log, 1, text, source=source)
    vnlog.log(log, 1, "next entry")
    grab(log, "bidi-" + case.split()[0] + "-" + case.split()[1].replace("+", ""))
    document = log._theLog.document()
    assert document.blockCount() == 3
    before, entry, following = (block_of(log, n) for n in range(3))
    assert entry.text() == "[info] " + ("" if source != "script" else "script: ") + shown
    # The entry's head, its words and the entries around it are laid out
    # left to right from the same margin.
    margin = x_at(log, before, 0)
    assert x_at(log, entry, 0) == margin == x_at(log, following, 0)
    assert_written_order(log, entry, ["info"] + words, 0)
    assert_written_order(log, following, ["info", "script", "next", "entry"], 0)
    # Nothing of the entry's reaches the next line.
    assert following.text() == "[info] script: next entry"
    # The saved log keeps the controls exactly.
    path = tmp_path / "log.txt"
    vnlog.save_log_to(log, str(path))
    assert path.read_text(encoding="utf-8").splitlines()[1] == f"[info] {source}: {text}"


def test_an_entry_in_a_right_to_left_script_keeps_its_head_where_every_head_is(qapp):
    # A numbered level has no letter in its label: the Hebrew text would make
    # the whole block right to left, its label on the right.
    log = made_log()
    vnlog.log(log, 1, "first")
    vnlog.log(log, 7, "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", source="")
    grab(log, "hebrew-numbered")
    first, hebrew = block_of(log, 0), block_of(log, 1)
    assert hebrew.text() == "[7] \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"
    assert x_at(log, hebrew, 0) == x_at(log, first, 0)
    assert x_at(log, hebrew, 0) < x_at(log, hebrew, 1) < x_at(log, hebrew, 3)
    # The Hebrew itself reads right to left: its first letter right of its last.
    assert x_at(log, hebrew, 4) > x_at(log, hebrew, 7)


def label_colours(log):
    """The foreground of each entry's label, as the view's document holds it."""
    colours = []
    block = log._theLog.document().firstBlock()
    while block.isValid():
        colours.append(next(block.begin()).fragment().charFormat().foreground().color().name())
        block = block.next()
    return colours


@pytest.mark.parametrize("scrolled", [False, True], ids=["at the end", "scrolled away"])
def test_a_palette_change_colours_the_entries_anew_and_leaves_the_view_where_it_was(qapp, scrolled):
    log = made_log(300, 200)
    log.show()
    for i in range(200):
        vnlog.log(log, 3, f"error {i}: a line long enough to wrap in a narrow view")
    QtWidgets.QApplication.processEvents()
    bar = log._theLog.verticalScrollBar()
    if scrolled:
        bar.setValue(bar.maximum() // 2)
    top = log._theLog.cursorForPosition(QtCore.QPoint(2, 2)).block().blockNumber()
    light = set(label_colours(log))
    log.setPalette(PALETTES["dark"])
    QtWidgets.QApplication.processEvents()
    dark = set(label_colours(log))
    assert len(light) == len(dark) == 1 and light != dark
    dark_base = PALETTES["dark"].color(QtGui.QPalette.Base)
    assert contrast(QtGui.QColor(dark.pop()), dark_base) >= 4.5
    if scrolled:
        assert log._theLog.cursorForPosition(QtCore.QPoint(2, 2)).block().blockNumber() == top
    else:
        assert bar.value() == bar.maximum()


def test_code_that_logs_as_the_entries_are_coloured_anew_gets_its_entry_in_the_new_colours(qapp):
    log = made_log()
    for i in range(20):
        vnlog.log(log, 2, f"warning {i}")
    logged = []

    def log_once():
        if not logged:
            logged.append(True)
            vnlog.log(log, 3, "logged while colouring")

    log._theLog.document().contentsChanged.connect(log_once)
    log.setPalette(PALETTES["dark"])
    QtWidgets.QApplication.processEvents()
    assert logged and vnprobe.history_of(log)[-1] == "[error] script: logged while colouring"
    dark_base = PALETTES["dark"].color(QtGui.QPalette.Base)
    colours = label_colours(log)
    assert len(colours) == 21
    assert all(contrast(QtGui.QColor(colour), dark_base) >= 4.5 for colour in colours), colours
