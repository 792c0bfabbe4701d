# Type stubs for the VnMessageUI extension module (Python 3.11, PySide2 5.15).
#
# The module holds one class, VnMessageUI, a PySide2 QWidget. Besides its own
# methods, attributes and signals, the stub lists the QWidget virtuals that a
# Python subclass can override: Qt's calls of them on a widget created from
# Python reach the Python method (docs/virtuals.md). Parameter names and types
# are PySide2's own for QWidget.
from typing import Any, Callable, ClassVar, Generic, TypeVar, overload

from PySide2 import QtCore, QtGui, QtWidgets

_T = TypeVar("_T")

class _Field(Generic[_T]):
    """A pointer field of the host class. A read gives its object, or None
    once None was assigned or its object was deleted; an assignment takes an
    object of the field's type or None."""
    @overload
    def __get__(self, instance: None, owner: type) -> _Field[_T]: ...
    @overload
    def __get__(self, instance: object, owner: type) -> _T: ...
    def __set__(self, instance: object, value: _T | None) -> None: ...

class VnMessageUI(QtWidgets.QWidget):
    """The host application's message-log widget: a read-only view of the
    messages logged to it, with a context menu to clear and save them."""

    # Qt signals of the host class.
    messageLogged: ClassVar[QtCore.Signal]
    """messageLogged(level: int, text: str): emitted for every entry shown."""
    logCleared: ClassVar[QtCore.Signal]
    """logCleared(): emitted after clearLog() emptied the log."""
    logSaved: ClassVar[QtCore.Signal]
    """logSaved(path: str): emitted after a save wrote the file."""
    logSaveFailed: ClassVar[QtCore.Signal]
    """logSaveFailed(path: str, reason: str): emitted after a save failed; the file is left as it was."""
    menuRequested: ClassVar[QtCore.Signal]
    """menuRequested(pos: QPoint): emitted by customMenu(), before the menu pops up."""
    # The host class's meta-object, as PySide2 classes carry theirs.
    staticMetaObject: ClassVar[QtCore.QMetaObject]

    def __init__(
        self,
        parent: QtWidgets.QWidget | None = None,
        *,
        # The bound on kept entries, with setMaximumEntries' checks.
        maximumEntries: int = ...,
        # Qt properties of QObject and QWidget, set as PySide2's constructors set them.
        objectName: str = ...,
        windowModality: QtCore.Qt.WindowModality = ...,
        enabled: bool = ...,
        geometry: QtCore.QRect = ...,
        pos: QtCore.QPoint = ...,
        size: QtCore.QSize = ...,
        sizePolicy: QtWidgets.QSizePolicy = ...,
        minimumSize: QtCore.QSize = ...,
        maximumSize: QtCore.QSize = ...,
        minimumWidth: int = ...,
        minimumHeight: int = ...,
        maximumWidth: int = ...,
        maximumHeight: int = ...,
        sizeIncrement: QtCore.QSize = ...,
        baseSize: QtCore.QSize = ...,
        palette: QtGui.QPalette = ...,
        font: QtGui.QFont = ...,
        cursor: QtGui.QCursor = ...,
        mouseTracking: bool = ...,
        tabletTracking: bool = ...,
        focusPolicy: QtCore.Qt.FocusPolicy = ...,
        contextMenuPolicy: QtCore.Qt.ContextMenuPolicy = ...,
        updatesEnabled: bool = ...,
        visible: bool = ...,
        acceptDrops: bool = ...,
        windowTitle: str = ...,
        windowIcon: QtGui.QIcon = ...,
        windowIconText: str = ...,
        windowOpacity: float = ...,
        windowModified: bool = ...,
        toolTip: str = ...,
        toolTipDuration: int = ...,
        statusTip: str = ...,
        whatsThis: str = ...,
        accessibleName: str = ...,
        accessibleDescription: str = ...,
        layoutDirection: QtCore.Qt.LayoutDirection = ...,
        autoFillBackground: bool = ...,
        styleSheet: str = ...,
        locale: QtCore.QLocale = ...,
        windowFilePath: str = ...,
        inputMethodHints: QtCore.Qt.InputMethodHints = ...,
        # Signals, each connected to the callable given.
        destroyed: Callable[..., object] = ...,
        objectNameChanged: Callable[..., object] = ...,
        windowTitleChanged: Callable[..., object] = ...,
        windowIconChanged: Callable[..., object] = ...,
        windowIconTextChanged: Callable[..., object] = ...,
        customContextMenuRequested: Callable[..., object] = ...,
        messageLogged: Callable[..., object] = ...,
        logCleared: Callable[..., object] = ...,
        logSaved: Callable[..., object] = ...,
        logSaveFailed: Callable[..., object] = ...,
        menuRequested: Callable[..., object] = ...,
    ) -> None:
        """A new log widget, optionally the Qt child of parent; keywords set Qt properties and connect signals.

        With a parent it becomes the parent's Qt child but stays owned by this
        Python object: keep a reference, or add it to a layout."""
    def clearLog(self) -> None:
        """Empties the log, then emits logCleared. GUI thread only."""
    def customMenu(self, pos: QtCore.QPoint, /) -> None:
        """Pops up the context menu at pos (widget coordinates), without blocking. GUI thread only."""
    def saveLog(self) -> None:
        """Asks for a file name (modal dialog) and writes the log there. GUI thread only."""

    # The host widget's additions to QWidget: the bound on kept entries.
    def maximumEntries(self) -> int:
        """The bound on kept entries (10,000 by default; 0 keeps every entry). From any thread."""
    def setMaximumEntries(self, maximum: int, /) -> None:
        """Keeps the newest maximum entries (0: all); negative: ValueError, beyond a C int: OverflowError. GUI thread only."""
    def droppedEntries(self) -> int:
        """How many entries from other threads were dropped unseen because the queue was full. From any thread."""

    # The text view that shows the log, and the context menu's clear action.
    # Both may be replaced, or set to None; they cannot be deleted. An assigned
    # object is kept alive by the widget's Python object.
    _theLog: _Field[QtWidgets.QTextEdit]
    """The text view that shows the log (replaceable, or None)."""
    _theClearAction: _Field[QtWidgets.QAction]
    """The context menu's clear action (replaceable, or None)."""

    # Overridable virtuals. Event handlers: the result is ignored; an event made
    # for the call is invalidated when the handler returns.
    def actionEvent(self, event: QtGui.QActionEvent) -> None: ...
    def changeEvent(self, event: QtCore.QEvent) -> None: ...
    def childEvent(self, event: QtCore.QChildEvent) -> None: ...
    def closeEvent(self, event: QtGui.QCloseEvent) -> None: ...
    def contextMenuEvent(self, event: QtGui.QContextMenuEvent) -> None: ...
    def customEvent(self, event: QtCore.QEvent) -> None: ...
    def dragEnterEvent(self, event: QtGui.QDragEnterEvent) -> None: ...
    def dragLeaveEvent(self, event: QtGui.QDragLeaveEvent) -> None: ...
    def dragMoveEvent(self, event: QtGui.QDragMoveEvent) -> None: ...
    def dropEvent(self, event: QtGui.QDropEvent) -> None: ...
    def enterEvent(self, event: QtCore.QEvent) -> None: ...
    def focusInEvent(self, event: QtGui.QFocusEvent) -> None: ...
    def focusOutEvent(self, event: QtGui.QFocusEvent) -> None: ...
    def hideEvent(self, event: QtGui.QHideEvent) -> None: ...
    def inputMethodEvent(self, event: QtGui.QInputMethodEvent) -> None: ...
    def keyPressEvent(self, event: QtGui.QKeyEvent) -> None: ...
    def keyReleaseEvent(self, event: QtGui.QKeyEvent) -> None: ...
    def leaveEvent(self, event: QtCore.QEvent) -> None: ...
    def mouseDoubleClickEvent(self, event: QtGui.QMouseEvent) -> None: ...
    def mouseMoveEvent(self, event: QtGui.QMouseEvent) -> None: ...
    def mousePressEvent(self, event: QtGui.QMouseEvent) -> None: ...
    def mouseReleaseEvent(self, event: QtGui.QMouseEvent) -> None: ...
    def moveEvent(self, event: QtGui.QMoveEvent) -> None: ...
    def paintEvent(self, event: QtGui.QPaintEvent) -> None: ...
    def resizeEvent(self, event: QtGui.QResizeEvent) -> None: ...
    def showEvent(self, event: QtGui.QShowEvent) -> None: ...
    def tabletEvent(self, event: QtGui.QTabletEvent) -> None: ...
    def timerEvent(self, event: QtCore.QTimerEvent) -> None: ...
    def wheelEvent(self, event: QtGui.QWheelEvent) -> None: ...

    # Value virtuals. A result of the wrong type draws a RuntimeWarning
    # ("Invalid return value in function VnMessageUI.<name>, expected <type>,
    # got <type>.") and the default result; so does an exception, after its
    # traceback is printed. Defaults: False, 0, QSize() (-1 x -1), None.
    def event(self, event: QtCore.QEvent) -> bool: ...
    def eventFilter(self, watched: QtCore.QObject, event: QtCore.QEvent) -> bool: ...
    def focusNextPrevChild(self, next: bool) -> bool: ...
    def hasHeightForWidth(self) -> bool: ...
    def heightForWidth(self, arg__1: int) -> int: ...
    def inputMethodQuery(self, arg__1: QtCore.Qt.InputMethodQuery) -> Any: ...
    def minimumSizeHint(self) -> QtCore.QSize: ...
    def nativeEvent(self, eventType: QtCore.QByteArray, message: int) -> tuple[bool, int]: ...
    def setVisible(self, visible: bool) -> None: ...
    def sizeHint(self) -> QtCore.QSize: ...

    # Connection notifications: the signal that was connected or disconnected.
    def connectNotify(self, signal: QtCore.QMetaMethod) -> None: ...
    def disconnectNotify(self, signal: QtCore.QMetaMethod) -> None: ...

    # Meta-object and paint-device virtuals.
    def metaObject(self) -> QtCore.QMetaObject: ...
    def devType(self) -> int: ...
    def initPainter(self, painter: QtGui.QPainter) -> None: ...
    def metric(self, arg__1: QtGui.QPaintDevice.PaintDeviceMetric) -> int: ...
    def paintEngine(self) -> QtGui.QPaintEngine: ...
    def redirected(self, offset: QtCore.QPoint) -> QtGui.QPaintDevice: ...
    def sharedPainter(self) -> QtGui.QPainter: ...
