#include "vnmessageui_wrapper.h"

#include "containers.h"
#include "interpreter_lock.h"
#include "override_dispatch.h"
#include "vnmessageui_identity.h"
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
struct VariantResult : dispatch::ConverterResult<QVariant>
{
    bool convert(PyObject* result, QVariant& out) const
    {
        return !vnui::variantNestingAllowed(result) || dispatch::ConverterResult<QVariant>::convert(result, out);
    }
};

// The dispatch past a proof that does not hold, out of line: the proven
// path of the commonest virtuals (an event's two dispatches) then builds
// nothing that only this one needs, no frame, no closure.
template <typename Kind, typename Inherited, typename... Args>
[[gnu::noinline]] typename Kind::Type offer(dispatch::Site& site, dispatch::Target target, const Kind& kind,
                                            Inherited inherited, const Args&... args)
{
    return dispatch::call(site, target, kind, inherited, args...);
}

template <typename Event, typename Inherited>
[[gnu::noinline]] void offerEvent(dispatch::Site& site, dispatch::Target target, SbkObjectType* type, Event* event,
                                  Inherited inherited)
{
    dispatch::event(site, target, type, event, inherited);
}

} // namespace

// ---------------------------------------------------------------------------
// The call sites, one per virtual of the table, at namespace scope (a
// function-local one beside a thread_local can land in read-only memory).

namespace sites {
#define VNMESSAGEUI_SITE(name, ...) dispatch::Site name{"VnMessageUI." #name, int(vnui::Virtual::name)};
VNMESSAGEUI_VIRTUALS(VNMESSAGEUI_SITE, VNMESSAGEUI_SITE)
#undef VNMESSAGEUI_SITE
} // namespace sites

VnMessageUIWrapper::VnMessageUIWrapper(QWidget* parent) : ::VnMessageUI(parent) {}

VnMessageUIWrapper::~VnMessageUIWrapper()
{
    // Detach the Python object (if any) before the widget goes away; after
    // the interpreter is finalized there is none left to detach.
    if (!Py_IsInitialized())
        return;
    if (m_noOverride.heldType()) {
        vnui::InterpreterLock gil;
        m_noOverride.forget();
    }
    SbkObject* wrapper = Shiboken::BindingManager::instance().retrieveWrapper(this);
    VnMessageUI_recordAllAddresses(wrapper);
    Shiboken::Object::destroy(wrapper, this);
}

namespace {

// The wrapper whose proof rests on `pySelf`, or null. Only the Python object
// a wrapper was made with has one (the runtime marks it as holding a C++
// wrapper, and clears its pointer when the wrapper goes); a Python object of
// a widget the host made may point to a widget already deleted.
VnMessageUIWrapper* provingWrapper(PyObject* pySelf)
{
    auto* sbkSelf = reinterpret_cast<SbkObject*>(pySelf);
    if (!Shiboken::Object::hasCppWrapper(sbkSelf))
        return nullptr;
    void* cpp = Shiboken::Object::cppPointer(sbkSelf, reinterpret_cast<PyTypeObject*>(VnMessageUIType()));
    auto* wrapper = static_cast<VnMessageUIWrapper*>(static_cast<::VnMessageUI*>(cpp));
    return wrapper && wrapper->noOverrideProof().restsOn(pySelf) ? wrapper : nullptr;
}

} // namespace

void vnui::forgetNoOverrideProof(PyObject* pySelf)
{
    if (VnMessageUIWrapper* wrapper = provingWrapper(pySelf))
        wrapper->noOverrideProof().forget();
}

int vnui::visitNoOverrideProof(PyObject* pySelf, visitproc visit, void* arg)
{
    VnMessageUIWrapper* wrapper = provingWrapper(pySelf);
    return wrapper ? wrapper->noOverrideProof().visitHeld(visit, arg) : 0;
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

const QMetaObject* VnMessageUIWrapper::metaObject() const
{
    // PySide2's QObject.metaObject() calls this virtual, so a Python
    // metaObject that asks super() comes back here: such nested calls get the
    // bound meta-object without asking Python again.
    static thread_local const VnMessageUIWrapper* askingPython = nullptr;
    if (askingPython == this) {
        vnui::InterpreterLock gil;
        return boundMetaObject();
    }
    const VnMessageUIWrapper* outer = askingPython;
    askingPython = this;
    const QMetaObject* answer = dispatch::call(sites::metaObject, target(), MetaObjectResult{{core(SBK_QMETAOBJECT_IDX)}, this},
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
    vnui::InterpreterLock gil;
    SbkObject* pySelf = Shiboken::BindingManager::instance().retrieveWrapper(this);
    if (pySelf && PySide::inherits(Py_TYPE(pySelf), className))
        return static_cast<void*>(this);
    return nullptr;
}

// ---------------------------------------------------------------------------
// The event handlers: one event argument, invalidated after the call when it
// was made for it; no result. The inherited implementation is the host
// class's (it overrides none of these, so Qt's QWidget or QObject one).

#define VNMESSAGEUI_EVENT_HANDLER(name, EventClass, table, index)                                          \
    void VnMessageUIWrapper::name(EventClass* event)                                                       \
    {                                                                                                      \
        if (proven(vnui::Virtual::name))                                                                   \
            return ::VnMessageUI::name(event);                                                             \
        offerEvent(sites::name, target(), table(index), event, [this, event] { ::VnMessageUI::name(event); }); \
    }
#define VNMESSAGEUI_WRITTEN_OUT(...)
VNMESSAGEUI_VIRTUALS(VNMESSAGEUI_EVENT_HANDLER, VNMESSAGEUI_WRITTEN_OUT)
#undef VNMESSAGEUI_EVENT_HANDLER
#undef VNMESSAGEUI_WRITTEN_OUT

// ---------------------------------------------------------------------------
// The other overrides, each: call site, result kind, inherited
// implementation, arguments in Python order.

bool VnMessageUIWrapper::event(QEvent* event)
{
    if (proven(vnui::Virtual::event))
        return ::VnMessageUI::event(event);
    return offer(sites::event, target(), dispatch::boolResult(), [this, event] { return ::VnMessageUI::event(event); },
                 dispatch::eventArg(core(SBK_QEVENT_IDX), event));
}

bool VnMessageUIWrapper::eventFilter(QObject* watched, QEvent* event)
{
    const auto inherited = [&] { return ::VnMessageUI::eventFilter(watched, event); };
    if (proven(vnui::Virtual::eventFilter))
        return inherited();
    return dispatch::call(sites::eventFilter, target(), dispatch::boolResult(),
                          inherited,
                          dispatch::Lasting{core(SBK_QOBJECT_IDX), watched},
                          dispatch::eventArg(core(SBK_QEVENT_IDX), event));
}

void VnMessageUIWrapper::connectNotify(const QMetaMethod& signal)
{
    const auto inherited = [&] { return ::VnMessageUI::connectNotify(signal); };
    if (proven(vnui::Virtual::connectNotify))
        return inherited();
    dispatch::call(sites::connectNotify, target(), dispatch::None(), inherited,
                   dispatch::Copy{core(SBK_QMETAMETHOD_IDX), &signal});
}

void VnMessageUIWrapper::disconnectNotify(const QMetaMethod& signal)
{
    const auto inherited = [&] { return ::VnMessageUI::disconnectNotify(signal); };
    if (proven(vnui::Virtual::disconnectNotify))
        return inherited();
    dispatch::call(sites::disconnectNotify, target(), dispatch::None(), inherited,
                   dispatch::Copy{core(SBK_QMETAMETHOD_IDX), &signal});
}

void VnMessageUIWrapper::setVisible(bool visible)
{
    const auto inherited = [&] { return ::VnMessageUI::setVisible(visible); };
    if (proven(vnui::Virtual::setVisible))
        return inherited();
    dispatch::call(sites::setVisible, target(), dispatch::None(), inherited,
                   dispatch::boolArg(visible));
}

QSize VnMessageUIWrapper::sizeHint() const
{
    const auto inherited = [&] { return ::VnMessageUI::sizeHint(); };
    if (proven(vnui::Virtual::sizeHint))
        return inherited();
    return dispatch::call(sites::sizeHint, target(), dispatch::ExactValue<QSize>{{core(SBK_QSIZE_IDX)}},
                          inherited);
}

QSize VnMessageUIWrapper::minimumSizeHint() const
{
    const auto inherited = [&] { return ::VnMessageUI::minimumSizeHint(); };
    if (proven(vnui::Virtual::minimumSizeHint))
        return inherited();
    return dispatch::call(sites::minimumSizeHint, target(), dispatch::ExactValue<QSize>{{core(SBK_QSIZE_IDX)}},
                          inherited);
}

int VnMessageUIWrapper::heightForWidth(int width) const
{
    const auto inherited = [&] { return ::VnMessageUI::heightForWidth(width); };
    if (proven(vnui::Virtual::heightForWidth))
        return inherited();
    return dispatch::call(sites::heightForWidth, target(), dispatch::intResult(),
                          inherited, dispatch::Int{width});
}

bool VnMessageUIWrapper::hasHeightForWidth() const
{
    const auto inherited = [&] { return ::VnMessageUI::hasHeightForWidth(); };
    if (proven(vnui::Virtual::hasHeightForWidth))
        return inherited();
    return dispatch::call(sites::hasHeightForWidth, target(), dispatch::boolResult(),
                          inherited);
}

bool VnMessageUIWrapper::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    const auto inherited = [&] { return ::VnMessageUI::nativeEvent(eventType, message, result); };
    if (proven(vnui::Virtual::nativeEvent))
        return inherited();
    return dispatch::call(sites::nativeEvent, target(), NativeEventResult{result},
                          inherited,
                          dispatch::Copy{core(SBK_QBYTEARRAY_IDX), &eventType}, dispatch::addressArg(message));
}

QVariant VnMessageUIWrapper::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const auto inherited = [&] { return ::VnMessageUI::inputMethodQuery(query); };
    if (proven(vnui::Virtual::inputMethodQuery))
        return inherited();
    const VariantResult variant{{QtCoreTypeConverters[SBK_QVARIANT_IDX], "QVariant"}};
    return dispatch::call(sites::inputMethodQuery, target(), variant, inherited,
                          dispatch::enumArg(QtCoreTypes[SBK_QT_INPUTMETHODQUERY_IDX], query));
}

bool VnMessageUIWrapper::focusNextPrevChild(bool next)
{
    const auto inherited = [&] { return ::VnMessageUI::focusNextPrevChild(next); };
    if (proven(vnui::Virtual::focusNextPrevChild))
        return inherited();
    return dispatch::call(sites::focusNextPrevChild, target(), dispatch::boolResult(),
                          inherited, dispatch::boolArg(next));
}

int VnMessageUIWrapper::devType() const
{
    const auto inherited = [&] { return ::VnMessageUI::devType(); };
    if (proven(vnui::Virtual::devType))
        return inherited();
    return dispatch::call(sites::devType, target(), dispatch::intResult(), inherited);
}

QPaintEngine* VnMessageUIWrapper::paintEngine() const
{
    const auto inherited = [&] { return ::VnMessageUI::paintEngine(); };
    if (proven(vnui::Virtual::paintEngine))
        return inherited();
    return dispatch::call(sites::paintEngine, target(), dispatch::Pointer<QPaintEngine>{gui(SBK_QPAINTENGINE_IDX)},
                          inherited);
}

int VnMessageUIWrapper::metric(PaintDeviceMetric metric) const
{
    const auto inherited = [&] { return ::VnMessageUI::metric(metric); };
    if (proven(vnui::Virtual::metric))
        return inherited();
    return dispatch::call(sites::metric, target(), dispatch::intResult(), inherited,
                          dispatch::enumArg(QtGuiTypes[SBK_QPAINTDEVICE_PAINTDEVICEMETRIC_IDX], metric));
}

void VnMessageUIWrapper::initPainter(QPainter* painter) const
{
    const auto inherited = [&] { return ::VnMessageUI::initPainter(painter); };
    if (proven(vnui::Virtual::initPainter))
        return inherited();
    dispatch::call(sites::initPainter, target(), dispatch::None(), inherited,
                   dispatch::Transient{gui(SBK_QPAINTER_IDX), painter});
}

QPaintDevice* VnMessageUIWrapper::redirected(QPoint* offset) const
{
    const auto inherited = [&] { return ::VnMessageUI::redirected(offset); };
    if (proven(vnui::Virtual::redirected))
        return inherited();
    return dispatch::call(sites::redirected, target(), dispatch::Pointer<QPaintDevice>{gui(SBK_QPAINTDEVICE_IDX)},
                          inherited,
                          dispatch::Transient{core(SBK_QPOINT_IDX), offset});
}

QPainter* VnMessageUIWrapper::sharedPainter() const
{
    const auto inherited = [&] { return ::VnMessageUI::sharedPainter(); };
    if (proven(vnui::Virtual::sharedPainter))
        return inherited();
    return dispatch::call(sites::sharedPainter, target(), dispatch::Pointer<QPainter>{gui(SBK_QPAINTER_IDX)},
                          inherited);
}
