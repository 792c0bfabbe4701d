// The 48 virtuals a Python subclass of VnMessageUI can override: the one
// table the wrapper class, its dispatch sites and their tests are made from
// (the Python tests read the rows of this file too).
//
// HANDLER(name, EventClass, table, index): a void event handler taking one
//   event, whose Python object is PySide2's type `index` of QtCoreTypes
//   (table core) or QtGuiTypes (gui).
// VIRTUAL(name, Result, (parameters), qualifier): any other overridable
//   virtual; its dispatch is written out in vnmessageui_wrapper.cpp.
#pragma once

// Lists the overridable virtuals once and applies one of two caller-supplied macros to each row,
// so the same rows become whatever code the caller's macros spell out. Below they become the
// numbers of an enum; in the wrapper's source they become the call sites and then the bodies of
// the event handlers, where VIRTUAL rows expand to nothing. A new HANDLER row therefore gets its
// body from the table, while a new VIRTUAL row needs one written by hand. Parameter lists stand in
// parentheses so that their commas, as in nativeEvent's three parameters, stay inside one macro
// argument. An empty last argument marks a non-const virtual.
#define VNMESSAGEUI_VIRTUALS(HANDLER, VIRTUAL)                                                   \
    HANDLER(actionEvent, QActionEvent, gui, SBK_QACTIONEVENT_IDX)                                \
    HANDLER(changeEvent, QEvent, core, SBK_QEVENT_IDX)                                           \
    HANDLER(childEvent, QChildEvent, core, SBK_QCHILDEVENT_IDX)                                  \
    HANDLER(closeEvent, QCloseEvent, gui, SBK_QCLOSEEVENT_IDX)                                   \
    HANDLER(contextMenuEvent, QContextMenuEvent, gui, SBK_QCONTEXTMENUEVENT_IDX)                 \
    HANDLER(customEvent, QEvent, core, SBK_QEVENT_IDX)                                           \
    HANDLER(dragEnterEvent, QDragEnterEvent, gui, SBK_QDRAGENTEREVENT_IDX)                       \
    HANDLER(dragLeaveEvent, QDragLeaveEvent, gui, SBK_QDRAGLEAVEEVENT_IDX)                       \
    HANDLER(dragMoveEvent, QDragMoveEvent, gui, SBK_QDRAGMOVEEVENT_IDX)                          \
    HANDLER(dropEvent, QDropEvent, gui, SBK_QDROPEVENT_IDX)                                      \
    HANDLER(enterEvent, QEvent, core, SBK_QEVENT_IDX)                                            \
    HANDLER(focusInEvent, QFocusEvent, gui, SBK_QFOCUSEVENT_IDX)                                 \
    HANDLER(focusOutEvent, QFocusEvent, gui, SBK_QFOCUSEVENT_IDX)                                \
    HANDLER(hideEvent, QHideEvent, gui, SBK_QHIDEEVENT_IDX)                                      \
    HANDLER(inputMethodEvent, QInputMethodEvent, gui, SBK_QINPUTMETHODEVENT_IDX)                 \
    HANDLER(keyPressEvent, QKeyEvent, gui, SBK_QKEYEVENT_IDX)                                    \
    HANDLER(keyReleaseEvent, QKeyEvent, gui, SBK_QKEYEVENT_IDX)                                  \
    HANDLER(leaveEvent, QEvent, core, SBK_QEVENT_IDX)                                            \
    HANDLER(mouseDoubleClickEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                        \
    HANDLER(mouseMoveEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                               \
    HANDLER(mousePressEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                              \
    HANDLER(mouseReleaseEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                            \
    HANDLER(moveEvent, QMoveEvent, gui, SBK_QMOVEEVENT_IDX)                                      \
    HANDLER(paintEvent, QPaintEvent, gui, SBK_QPAINTEVENT_IDX)                                   \
    HANDLER(resizeEvent, QResizeEvent, gui, SBK_QRESIZEEVENT_IDX)                                \
    HANDLER(showEvent, QShowEvent, gui, SBK_QSHOWEVENT_IDX)                                      \
    HANDLER(tabletEvent, QTabletEvent, gui, SBK_QTABLETEVENT_IDX)                                \
    HANDLER(timerEvent, QTimerEvent, core, SBK_QTIMEREVENT_IDX)                                  \
    HANDLER(wheelEvent, QWheelEvent, gui, SBK_QWHEELEVENT_IDX)                                   \
    VIRTUAL(event, bool, (QEvent* event), )                                                     \
    VIRTUAL(eventFilter, bool, (QObject* watched, QEvent* event), )                            \
    VIRTUAL(connectNotify, void, (const QMetaMethod& signal), )                                  \
    VIRTUAL(disconnectNotify, void, (const QMetaMethod& signal), )                               \
    VIRTUAL(setVisible, void, (bool visible), )                                                  \
    VIRTUAL(sizeHint, QSize, (), const)                                                          \
    VIRTUAL(minimumSizeHint, QSize, (), const)                                                   \
    VIRTUAL(heightForWidth, int, (int width), const)                                             \
    VIRTUAL(hasHeightForWidth, bool, (), const)                                                  \
    VIRTUAL(nativeEvent, bool, (const QByteArray& eventType, void* message, long* result), )     \
    VIRTUAL(inputMethodQuery, QVariant, (Qt::InputMethodQuery query), const)                     \
    VIRTUAL(focusNextPrevChild, bool, (bool next), )                                             \
    VIRTUAL(devType, int, (), const)                                                             \
    VIRTUAL(metric, int, (PaintDeviceMetric metric), const)                                      \
    VIRTUAL(paintEngine, QPaintEngine*, (), const)                                               \
    VIRTUAL(initPainter, void, (QPainter* painter), const)                                      \
    VIRTUAL(redirected, QPaintDevice*, (QPoint* offset), const)                                 \
    VIRTUAL(sharedPainter, QPainter*, (), const)                                                 \
    VIRTUAL(metaObject, const QMetaObject*, (), const)

namespace vnui {

// Each virtual's position in the table: the bit of its "no override" proof.
enum class Virtual : unsigned {
// Keeps a row's name and drops its other arguments through the ellipsis, so one macro fits both
// kinds of row. Event classes, table names and index names vanish unused here, which lets this
// header do without Qt or PySide2 includes. The trailing comma separates the enumerators and lets
// count follow the last row.
#define VNMESSAGEUI_VIRTUAL_INDEX(name, ...) name,
    // The same macro is passed for both kinds, which numbers all rows in one run in table order:
    // actionEvent is 0, wheelEvent, the last HANDLER, is 28, event is 29 and metaObject is 47,
    // leaving count at 48. Moving a row renumbers those it passes; call sites and proven() checks
    // name the enumerator, so they follow on recompiling. The enum is scoped, so names such as
    // event or metric do not clash with other identifiers.
    VNMESSAGEUI_VIRTUALS(VNMESSAGEUI_VIRTUAL_INDEX, VNMESSAGEUI_VIRTUAL_INDEX)
#undef VNMESSAGEUI_VIRTUAL_INDEX
    count
};
// Numbering starts at 0 without gaps, so count equals the number of rows: 29 handlers and 19
// others. Adding one row makes it 49 and stops the build until the number here is changed too.
// Replacing one row by another keeps the count and passes unnoticed, while a name listed twice
// already fails as a repeated enumerator.
static_assert(unsigned(Virtual::count) == 48, "VnMessageUI offers 48 virtuals to Python");

} // namespace vnui
