// The virtuals a Python subclass of VnMessageUI can override: the one table
// the wrapper class, its overrides, their call sites and "no override" proof
// bits, and their tests are made from (the Python tests read the rows of this
// file too).
//
// HANDLER(name, EventClass, table, index): a void event handler taking one
//   event, whose Python object is PySide2's type `index` of QtCoreTypes
//   (table core) or QtGuiTypes (gui).
// VIRTUAL(name, Result, (parameters), qualifier, (arguments), result kind,
//   argument kinds...): any other overridable virtual: its C++ signature, the
//   inherited call's arguments, then how its dispatch (override_dispatch.h)
//   converts the Python result and the arguments, in Python order. The kinds
//   are expressions in the override's body, over its parameters; those
//   without `dispatch::` are vnmessageui_wrapper.cpp's own (core() and gui()
//   give PySide2's types by index).
#pragma once

#define VNMESSAGEUI_VIRTUALS(HANDLER, VIRTUAL)                                                                     \
    HANDLER(actionEvent, QActionEvent, gui, SBK_QACTIONEVENT_IDX)                                                  \
    HANDLER(changeEvent, QEvent, core, SBK_QEVENT_IDX)                                                             \
    HANDLER(childEvent, QChildEvent, core, SBK_QCHILDEVENT_IDX)                                                    \
    HANDLER(closeEvent, QCloseEvent, gui, SBK_QCLOSEEVENT_IDX)                                                     \
    HANDLER(contextMenuEvent, QContextMenuEvent, gui, SBK_QCONTEXTMENUEVENT_IDX)                                   \
    HANDLER(customEvent, QEvent, core, SBK_QEVENT_IDX)                                                             \
    HANDLER(dragEnterEvent, QDragEnterEvent, gui, SBK_QDRAGENTEREVENT_IDX)                                         \
    HANDLER(dragLeaveEvent, QDragLeaveEvent, gui, SBK_QDRAGLEAVEEVENT_IDX)                                         \
    HANDLER(dragMoveEvent, QDragMoveEvent, gui, SBK_QDRAGMOVEEVENT_IDX)                                            \
    HANDLER(dropEvent, QDropEvent, gui, SBK_QDROPEVENT_IDX)                                                        \
    HANDLER(enterEvent, QEvent, core, SBK_QEVENT_IDX)                                                              \
    HANDLER(focusInEvent, QFocusEvent, gui, SBK_QFOCUSEVENT_IDX)                                                   \
    HANDLER(focusOutEvent, QFocusEvent, gui, SBK_QFOCUSEVENT_IDX)                                                  \
    HANDLER(hideEvent, QHideEvent, gui, SBK_QHIDEEVENT_IDX)                                                        \
    HANDLER(inputMethodEvent, QInputMethodEvent, gui, SBK_QINPUTMETHODEVENT_IDX)                                   \
    HANDLER(keyPressEvent, QKeyEvent, gui, SBK_QKEYEVENT_IDX)                                                      \
    HANDLER(keyReleaseEvent, QKeyEvent, gui, SBK_QKEYEVENT_IDX)                                                    \
    HANDLER(leaveEvent, QEvent, core, SBK_QEVENT_IDX)                                                              \
    HANDLER(mouseDoubleClickEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                                          \
    HANDLER(mouseMoveEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                                                 \
    HANDLER(mousePressEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                                                \
    HANDLER(mouseReleaseEvent, QMouseEvent, gui, SBK_QMOUSEEVENT_IDX)                                              \
    HANDLER(moveEvent, QMoveEvent, gui, SBK_QMOVEEVENT_IDX)                                                        \
    HANDLER(paintEvent, QPaintEvent, gui, SBK_QPAINTEVENT_IDX)                                                     \
    HANDLER(resizeEvent, QResizeEvent, gui, SBK_QRESIZEEVENT_IDX)                                                  \
    HANDLER(showEvent, QShowEvent, gui, SBK_QSHOWEVENT_IDX)                                                        \
    HANDLER(tabletEvent, QTabletEvent, gui, SBK_QTABLETEVENT_IDX)                                                  \
    HANDLER(timerEvent, QTimerEvent, core, SBK_QTIMEREVENT_IDX)                                                    \
    HANDLER(wheelEvent, QWheelEvent, gui, SBK_QWHEELEVENT_IDX)                                                     \
    VIRTUAL(event, bool, (QEvent* event), , (event), dispatch::boolResult(),                                       \
            dispatch::eventArg(core(SBK_QEVENT_IDX), event))                                                       \
    VIRTUAL(eventFilter, bool, (QObject* watched, QEvent* event), , (watched, event), dispatch::boolResult(),      \
            dispatch::Lasting{core(SBK_QOBJECT_IDX), watched}, dispatch::eventArg(core(SBK_QEVENT_IDX), event))    \
    VIRTUAL(connectNotify, void, (const QMetaMethod& signal), , (signal), dispatch::None(),                        \
            dispatch::Copy{core(SBK_QMETAMETHOD_IDX), &signal})                                                    \
    VIRTUAL(disconnectNotify, void, (const QMetaMethod& signal), , (signal), dispatch::None(),                     \
            dispatch::Copy{core(SBK_QMETAMETHOD_IDX), &signal})                                                    \
    VIRTUAL(setVisible, void, (bool visible), , (visible), dispatch::None(), dispatch::boolArg(visible))           \
    VIRTUAL(sizeHint, QSize, (), const, (), dispatch::ExactValue<QSize>{{core(SBK_QSIZE_IDX)}})                    \
    VIRTUAL(minimumSizeHint, QSize, (), const, (), dispatch::ExactValue<QSize>{{core(SBK_QSIZE_IDX)}})             \
    VIRTUAL(heightForWidth, int, (int width), const, (width), dispatch::intResult(), dispatch::Int{width})         \
    VIRTUAL(hasHeightForWidth, bool, (), const, (), dispatch::boolResult())                                        \
    VIRTUAL(nativeEvent, bool, (const QByteArray& eventType, void* message, long* result), ,                       \
            (eventType, message, result), NativeEventResult{result},                                               \
            dispatch::Copy{core(SBK_QBYTEARRAY_IDX), &eventType}, dispatch::addressArg(message))                   \
    VIRTUAL(inputMethodQuery, QVariant, (Qt::InputMethodQuery query), const, (query), VariantResult(),             \
            dispatch::enumArg(QtCoreTypes[SBK_QT_INPUTMETHODQUERY_IDX], query))                                    \
    VIRTUAL(focusNextPrevChild, bool, (bool next), , (next), dispatch::boolResult(), dispatch::boolArg(next))      \
    VIRTUAL(devType, int, (), const, (), dispatch::intResult())                                                    \
    VIRTUAL(metric, int, (PaintDeviceMetric metric), const, (metric), dispatch::intResult(),                       \
            dispatch::enumArg(QtGuiTypes[SBK_QPAINTDEVICE_PAINTDEVICEMETRIC_IDX], metric))                         \
    VIRTUAL(paintEngine, QPaintEngine*, (), const, (),                                                             \
            dispatch::Pointer<QPaintEngine>{gui(SBK_QPAINTENGINE_IDX)})                                            \
    VIRTUAL(initPainter, void, (QPainter* painter), const, (painter), dispatch::None(),                            \
            dispatch::Transient{gui(SBK_QPAINTER_IDX), painter})                                                   \
    VIRTUAL(redirected, QPaintDevice*, (QPoint* offset), const, (offset),                                          \
            dispatch::Pointer<QPaintDevice>{gui(SBK_QPAINTDEVICE_IDX)},                                            \
            dispatch::Transient{core(SBK_QPOINT_IDX), offset})                                                     \
    VIRTUAL(sharedPainter, QPainter*, (), const, (), dispatch::Pointer<QPainter>{gui(SBK_QPAINTER_IDX)})           \
    VIRTUAL(metaObject, const QMetaObject*, (), const, (), MetaObjectResult{this})

namespace vnui {

// Each virtual's position in the table: the bit of its "no override" proof.
enum class Virtual : unsigned {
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

} // namespace vnui
