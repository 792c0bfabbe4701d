#include "vnmessageui_wrapper.h"

#include "override_dispatch.h"
#include "vnmessageui_module.h"

#include <pyside.h>
#include <signalmanager.h>

namespace {

SbkObjectType* core(int index)
{
    return sbkType(QtCoreTypes, index);
}

SbkObjectType* gui(int index)
{
    return sbkType(QtGuiTypes, index);
}

// metaObject's result: a QMetaObject pointer from Python; where Python gives
// none (no override, a raise, a rejected result, None) the bound meta-object,
// which reads Python state and so is looked up with the lock held.
struct MetaObjectResult : dispatch::Pointer<const QMetaObject>
{
    static constexpr bool inheritedNeedsLock = true;
    const VnMessageUIWrapper* self;

    const QMetaObject* fallback() const { return self->boundMetaObject(); }
    bool convert(PyObject* result, const QMetaObject*& out) const
    {
        if (!dispatch::Pointer<const QMetaObject>::convert(result, out))
            return false;
        if (!out)
            out = fallback();
        return true;
    }
};

// nativeEvent's result: Python returns (handled: bool, result: int); the int
// is written through Qt's result pointer, and only when both convert.
struct NativeEventResult
{
    using Type = bool;
    long* result;

    bool fallback() const { return false; }
    const char* expected() const { return "(bool, int)"; }
    bool convert(PyObject* pyResult, bool& handled) const
    {
        if (!PySequence_Check(pyResult) || PySequence_Size(pyResult) != 2) {
            PyErr_Clear(); // a failing size query is just a rejected result
            return false;
        }
        Shiboken::AutoDecRef pyHandled(PySequence_GetItem(pyResult, 0));
        Shiboken::AutoDecRef pyValue(PySequence_GetItem(pyResult, 1));
        if (pyHandled.isNull() || pyValue.isNull()) {
            PyErr_Clear();
            return false;
        }
        PythonToCppFunc toBool = Shiboken::Conversions::isPythonToCppConvertible(
            Shiboken::Conversions::PrimitiveTypeConverter<bool>(), pyHandled);
        PythonToCppFunc toLong = Shiboken::Conversions::isPythonToCppConvertible(
            Shiboken::Conversions::PrimitiveTypeConverter<long>(), pyValue);
        if (!toBool || !toLong)
            return false;
        long value = 0;
        toBool(pyHandled, &handled);
        toLong(pyValue, &value);
        if (!PyErr_Occurred() && result)
            *result = value;
        return true;
    }
};

// inputMethodQuery's result: a QVariant through PySide2's converter, once
// the nesting check let it pass. A value it stops is accepted with its error
// pending, which the procedure prints before it gives the default.
struct VariantResult : dispatch::Converter<QVariant>
{
    bool convert(PyObject* result, QVariant& out) const
    {
        return !variantNestingAllowed(result) || dispatch::Converter<QVariant>::convert(result, out);
    }
};

} // namespace

VnMessageUIWrapper::VnMessageUIWrapper(QWidget* parent) : ::VnMessageUI(parent) {}

VnMessageUIWrapper::~VnMessageUIWrapper()
{
    // Detach the Python object (if any) before the widget goes away; after
    // the interpreter is finalized there is none left to detach.
    if (!Py_IsInitialized())
        return;
    SbkObject* wrapper = Shiboken::BindingManager::instance().retrieveWrapper(this);
    Shiboken::Object::destroy(wrapper, this);
}

// ---------------------------------------------------------------------------
// Meta-object system: the host's first, then what PySide2 built for the
// Python class, so Signals, Slots and Properties declared in Python work.

const QMetaObject* VnMessageUIWrapper::boundMetaObject() const
{
    if (d_ptr->metaObject || !Py_IsInitialized()) // installed from C++, or no Python left
        return ::VnMessageUI::metaObject();
    SbkObject* pySelf = Shiboken::BindingManager::instance().retrieveWrapper(this);
    const QMetaObject* bound =
        pySelf ? PySide::SignalManager::retrieveMetaObject(reinterpret_cast<PyObject*>(pySelf)) : nullptr;
    return bound ? bound : ::VnMessageUI::metaObject();
}

// At namespace scope, not in the function: GCC 12 puts a function-local
// static beside the function's thread_local into read-only memory, and the
// look-up's first write to the site's name cache would fault.
dispatch::Site metaObjectSite{"VnMessageUI.metaObject"};

const QMetaObject* VnMessageUIWrapper::metaObject() const
{
    // PySide2's QObject.metaObject() calls this virtual, so a Python
    // metaObject that asks super() comes back here: such nested calls get the
    // bound meta-object without asking Python again.
    static thread_local const VnMessageUIWrapper* askingPython = nullptr;
    if (askingPython == this) {
        Shiboken::GilState gil;
        return boundMetaObject();
    }
    const VnMessageUIWrapper* outer = askingPython;
    askingPython = this;
    const QMetaObject* answer = dispatch::call(metaObjectSite, this, MetaObjectResult{{core(SBK_QMETAOBJECT_IDX)}, this},
                                               [this] { return boundMetaObject(); });
    askingPython = outer;
    return answer;
}

int VnMessageUIWrapper::qt_metacall(QMetaObject::Call call, int id, void** args)
{
    const int rest = ::VnMessageUI::qt_metacall(call, id, args);
    return rest < 0 ? rest : PySide::SignalManager::qt_metacall(this, call, id, args);
}

void* VnMessageUIWrapper::qt_metacast(const char* className)
{
    if (!className)
        return nullptr;
    if (void* host = ::VnMessageUI::qt_metacast(className))
        return host;
    if (!Py_IsInitialized())
        return nullptr;
    Shiboken::GilState gil;
    SbkObject* pySelf = Shiboken::BindingManager::instance().retrieveWrapper(this);
    if (pySelf && PySide::inherits(Py_TYPE(pySelf), className))
        return static_cast<void*>(this);
    return nullptr;
}

// ---------------------------------------------------------------------------
// The event handlers: one event argument, invalidated after the call when it
// was made for it; no result. The inherited implementation is the host
// class's (it overrides none of these, so Qt's QWidget or QObject one).

#define VNMESSAGEUI_EVENT_HANDLER(name, EventClass, eventType)                                \
    void VnMessageUIWrapper::name(EventClass* event)                                         \
    {                                                                                        \
        static dispatch::Site site{"VnMessageUI." #name};                                    \
        dispatch::event(site, this, eventType, event, [&] { ::VnMessageUI::name(event); }); \
    }

VNMESSAGEUI_EVENT_HANDLER(actionEvent, QActionEvent, gui(SBK_QACTIONEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(changeEvent, QEvent, core(SBK_QEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(childEvent, QChildEvent, core(SBK_QCHILDEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(closeEvent, QCloseEvent, gui(SBK_QCLOSEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(contextMenuEvent, QContextMenuEvent, gui(SBK_QCONTEXTMENUEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(customEvent, QEvent, core(SBK_QEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(dragEnterEvent, QDragEnterEvent, gui(SBK_QDRAGENTEREVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(dragLeaveEvent, QDragLeaveEvent, gui(SBK_QDRAGLEAVEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(dragMoveEvent, QDragMoveEvent, gui(SBK_QDRAGMOVEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(dropEvent, QDropEvent, gui(SBK_QDROPEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(enterEvent, QEvent, core(SBK_QEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(focusInEvent, QFocusEvent, gui(SBK_QFOCUSEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(focusOutEvent, QFocusEvent, gui(SBK_QFOCUSEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(hideEvent, QHideEvent, gui(SBK_QHIDEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(inputMethodEvent, QInputMethodEvent, gui(SBK_QINPUTMETHODEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(keyPressEvent, QKeyEvent, gui(SBK_QKEYEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(keyReleaseEvent, QKeyEvent, gui(SBK_QKEYEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(leaveEvent, QEvent, core(SBK_QEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(mouseDoubleClickEvent, QMouseEvent, gui(SBK_QMOUSEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(mouseMoveEvent, QMouseEvent, gui(SBK_QMOUSEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(mousePressEvent, QMouseEvent, gui(SBK_QMOUSEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(mouseReleaseEvent, QMouseEvent, gui(SBK_QMOUSEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(moveEvent, QMoveEvent, gui(SBK_QMOVEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(paintEvent, QPaintEvent, gui(SBK_QPAINTEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(resizeEvent, QResizeEvent, gui(SBK_QRESIZEEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(showEvent, QShowEvent, gui(SBK_QSHOWEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(tabletEvent, QTabletEvent, gui(SBK_QTABLETEVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(timerEvent, QTimerEvent, core(SBK_QTIMEREVENT_IDX))
VNMESSAGEUI_EVENT_HANDLER(wheelEvent, QWheelEvent, gui(SBK_QWHEELEVENT_IDX))

#undef VNMESSAGEUI_EVENT_HANDLER

// ---------------------------------------------------------------------------
// The other overrides, each: call site, result kind, inherited
// implementation, arguments in Python order.

bool VnMessageUIWrapper::event(QEvent* event)
{
    static dispatch::Site site{"VnMessageUI.event"};
    return dispatch::call(site, this, dispatch::boolResult(), [&] { return ::VnMessageUI::event(event); },
                          dispatch::eventArg(core(SBK_QEVENT_IDX), event));
}

bool VnMessageUIWrapper::eventFilter(QObject* watched, QEvent* event)
{
    static dispatch::Site site{"VnMessageUI.eventFilter"};
    return dispatch::call(site, this, dispatch::boolResult(),
                          [&] { return ::VnMessageUI::eventFilter(watched, event); },
                          dispatch::Object{core(SBK_QOBJECT_IDX), watched},
                          dispatch::eventArg(core(SBK_QEVENT_IDX), event));
}

void VnMessageUIWrapper::connectNotify(const QMetaMethod& signal)
{
    static dispatch::Site site{"VnMessageUI.connectNotify"};
    dispatch::call(site, this, dispatch::None(), [&] { ::VnMessageUI::connectNotify(signal); },
                   dispatch::Copy{core(SBK_QMETAMETHOD_IDX), &signal});
}

void VnMessageUIWrapper::disconnectNotify(const QMetaMethod& signal)
{
    static dispatch::Site site{"VnMessageUI.disconnectNotify"};
    dispatch::call(site, this, dispatch::None(), [&] { ::VnMessageUI::disconnectNotify(signal); },
                   dispatch::Copy{core(SBK_QMETAMETHOD_IDX), &signal});
}

void VnMessageUIWrapper::setVisible(bool visible)
{
    static dispatch::Site site{"VnMessageUI.setVisible"};
    dispatch::call(site, this, dispatch::None(), [&] { ::VnMessageUI::setVisible(visible); },
                   dispatch::boolArg(visible));
}

QSize VnMessageUIWrapper::sizeHint() const
{
    static dispatch::Site site{"VnMessageUI.sizeHint"};
    return dispatch::call(site, this, dispatch::Value<QSize>{core(SBK_QSIZE_IDX)},
                          [&] { return ::VnMessageUI::sizeHint(); });
}

QSize VnMessageUIWrapper::minimumSizeHint() const
{
    static dispatch::Site site{"VnMessageUI.minimumSizeHint"};
    return dispatch::call(site, this, dispatch::Value<QSize>{core(SBK_QSIZE_IDX)},
                          [&] { return ::VnMessageUI::minimumSizeHint(); });
}

int VnMessageUIWrapper::heightForWidth(int width) const
{
    static dispatch::Site site{"VnMessageUI.heightForWidth"};
    return dispatch::call(site, this, dispatch::intResult(),
                          [&] { return ::VnMessageUI::heightForWidth(width); }, dispatch::Int{width});
}

bool VnMessageUIWrapper::hasHeightForWidth() const
{
    static dispatch::Site site{"VnMessageUI.hasHeightForWidth"};
    return dispatch::call(site, this, dispatch::boolResult(),
                          [&] { return ::VnMessageUI::hasHeightForWidth(); });
}

bool VnMessageUIWrapper::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    static dispatch::Site site{"VnMessageUI.nativeEvent"};
    return dispatch::call(site, this, NativeEventResult{result},
                          [&] { return ::VnMessageUI::nativeEvent(eventType, message, result); },
                          dispatch::Copy{core(SBK_QBYTEARRAY_IDX), &eventType}, dispatch::addressArg(message));
}

QVariant VnMessageUIWrapper::inputMethodQuery(Qt::InputMethodQuery query) const
{
    static dispatch::Site site{"VnMessageUI.inputMethodQuery"};
    const VariantResult variant{{QtCoreTypeConverters[SBK_QVARIANT_IDX], "QVariant"}};
    return dispatch::call(site, this, variant, [&] { return ::VnMessageUI::inputMethodQuery(query); },
                          dispatch::enumArg(QtCoreTypes[SBK_QT_INPUTMETHODQUERY_IDX], query));
}

bool VnMessageUIWrapper::focusNextPrevChild(bool next)
{
    static dispatch::Site site{"VnMessageUI.focusNextPrevChild"};
    return dispatch::call(site, this, dispatch::boolResult(),
                          [&] { return ::VnMessageUI::focusNextPrevChild(next); }, dispatch::boolArg(next));
}

int VnMessageUIWrapper::devType() const
{
    static dispatch::Site site{"VnMessageUI.devType"};
    return dispatch::call(site, this, dispatch::intResult(), [&] { return ::VnMessageUI::devType(); });
}

QPaintEngine* VnMessageUIWrapper::paintEngine() const
{
    static dispatch::Site site{"VnMessageUI.paintEngine"};
    return dispatch::call(site, this, dispatch::Pointer<QPaintEngine>{gui(SBK_QPAINTENGINE_IDX)},
                          [&] { return ::VnMessageUI::paintEngine(); });
}

int VnMessageUIWrapper::metric(PaintDeviceMetric metric) const
{
    static dispatch::Site site{"VnMessageUI.metric"};
    return dispatch::call(site, this, dispatch::intResult(), [&] { return ::VnMessageUI::metric(metric); },
                          dispatch::enumArg(QtGuiTypes[SBK_QPAINTDEVICE_PAINTDEVICEMETRIC_IDX], metric));
}

void VnMessageUIWrapper::initPainter(QPainter* painter) const
{
    static dispatch::Site site{"VnMessageUI.initPainter"};
    dispatch::call(site, this, dispatch::None(), [&] { ::VnMessageUI::initPainter(painter); },
                   dispatch::Transient{gui(SBK_QPAINTER_IDX), painter});
}

QPaintDevice* VnMessageUIWrapper::redirected(QPoint* offset) const
{
    static dispatch::Site site{"VnMessageUI.redirected"};
    return dispatch::call(site, this, dispatch::Pointer<QPaintDevice>{gui(SBK_QPAINTDEVICE_IDX)},
                          [&] { return ::VnMessageUI::redirected(offset); },
                          dispatch::Transient{core(SBK_QPOINT_IDX), offset});
}

QPainter* VnMessageUIWrapper::sharedPainter() const
{
    static dispatch::Site site{"VnMessageUI.sharedPainter"};
    return dispatch::call(site, this, dispatch::Pointer<QPainter>{gui(SBK_QPAINTER_IDX)},
                          [&] { return ::VnMessageUI::sharedPainter(); });
}
