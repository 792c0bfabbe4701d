"""What a reader sees of the log's end, looked at in grabs of the widget
(light and dark palette, narrow and wide): at its end, new entries and
resizes keep the last entry in view; scrolled away, what they read stays
where it is."""
import pytest
from PySide2 import QtCore, QtGui, QtWidgets

import vnmessageui_logging as vnlog
from conftest import WIDGET_ORIGINS, delete_cpp


def dark_palette():
    palette = QtGui.QPalette()
    for role, color in [(QtGui.QPalette.Base, "#1e1e1e"), (QtGui.QPalette.Text, "#e0e0e0"),
                        (QtGui.QPalette.Window, "#2b2b2b"), (QtGui.QPalette.WindowText, "#e0e0e0")]:
        palette.setColor(role, QtGui.QColor(color))
    return palette


PALETTES = {"light": QtGui.QPalette, "dark": dark_palette}
SIZES = {"narrow": (250, 200), "wide": (700, 300)}


@pytest.fixture
def shown_log(qapp, request):
    """A widget of the given origin, shown at 600x200 under the palette."""
    origin, palette = request.param
    widget = WIDGET_ORIGINS[origin]()
    widget.setPalette(PALETTES[palette]())
    widget.resize(600, 200)
    widget.show()
    yield widget
    delete_cpp(widget)


def log_entries(widget, first, count):
    for i in range(first, first + count):
        vnlog.log(widget, 1, f"entry {i}: a line long enough to wrap when the view is narrow")
    QtWidgets.QApplication.processEvents()


def viewport_picture(widget):
    """The part of a grab of the widget that shows the view's text."""
    viewport = widget._theLog.viewport()
    return widget.grab(QtCore.QRect(viewport.mapTo(widget, QtCore.QPoint(0, 0)), viewport.size())).toImage()


def ink_rows(picture, background):
    """The rows of the picture with pixels far lighter or darker than the background."""
    level = background.lightnessF()
    scale = picture.devicePixelRatio()
    return {int(y / scale) for y in range(picture.height()) for x in range(0, picture.width(), 2)
            if abs(QtGui.QColor(picture.pixel(x, y)).lightnessF() - level) > 0.3}


CASES = [pytest.param((origin, palette), size, id=f"{origin}-{palette}-{size}")
         for origin in WIDGET_ORIGINS for palette in PALETTES for size in SIZES]


@pytest.mark.parametrize("shown_log, size", CASES, indirect=["shown_log"])
def test_at_its_end_the_last_entry_stays_in_view(shown_log, size):
    widget = shown_log
    view, bar = widget._theLog, widget._theLog.verticalScrollBar()
    log_entries(widget, 0, 60)
    widget.resize(*SIZES[size])  # the lines wrap anew: the range changes under the view
    QtWidgets.QApplication.processEvents()
    log_entries(widget, 60, 5)
    assert bar.maximum() > 0 and bar.value() == bar.maximum()

    # In the picture: the last entry's lines carry ink, nothing below them does.
    doc = view.document()
    last = doc.documentLayout().blockBoundingRect(doc.lastBlock()).translated(0, -bar.value())
    assert 0 <= last.top() and last.bottom() <= view.viewport().height()
    rows = ink_rows(viewport_picture(widget), view.palette().color(QtGui.QPalette.Base))
    assert any(last.top() <= row < last.bottom() for row in rows)
    assert max(rows) < last.bottom()


@pytest.mark.parametrize("shown_log, size", CASES, indirect=["shown_log"])
def test_scrolled_away_what_the_reader_sees_stays(shown_log, size):
    widget = shown_log
    view, bar = widget._theLog, widget._theLog.verticalScrollBar()
    log_entries(widget, 0, 60)
    widget.resize(*SIZES[size])
    QtWidgets.QApplication.processEvents()
    bar.setValue(bar.maximum() // 3)  # the reader scrolls up
    reading = viewport_picture(widget)
    top = view.cursorForPosition(QtCore.QPoint(0, 0)).block().text()

    log_entries(widget, 60, 20)
    assert bar.value() < bar.maximum()
    assert viewport_picture(widget) == reading  # not a pixel moved

    widget.resize(*reversed(SIZES[size]))  # wrapped anew: the entry they read stays on top
    QtWidgets.QApplication.processEvents()
    assert view.cursorForPosition(QtCore.QPoint(0, 0)).block().text() == top

    bar.setValue(bar.maximum())  # back at the end: followed again
    log_entries(widget, 80, 5)
    assert bar.value() == bar.maximum()
