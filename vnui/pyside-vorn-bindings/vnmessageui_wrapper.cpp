#include "vnmessageui_wrapper.h"

#include "containers.h"
#include "interpreter_lock.h"
#include "override_dispatch.h"
#include "vnmessageui_identity.h"
#include "vnmessageui_module.h"

#include <pyside.h>
#include <signalmanager.h>

#include <type_traits>
#include <utility>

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
// which reads Python state and so is looked up with the lock held. That is
// also what answers without an override (its offer() below), never proven.
struct MetaObjectResult : dispatch::Pointer<const QMetaObject>
{
    static constexpr bool inheritedNeedsLock = true;
    const VnMessageUIWrapper* self;

    explicit MetaObjectResult(const VnMessageUIWrapper* wrapper)
        : dispatch::Pointer<const QMetaObject>{core(SBK_QMETAOBJECT_IDX)}, self(wrapper)
    {
    }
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
    VariantResult() : dispatch::ConverterResult<QVariant>{QtCoreTypeConverters[SBK_QVARIANT_IDX], "QVariant"} {}
    bool convert(PyObject* result, QVariant& out) const
    {
        return !vnui::variantNestingAllowed(result) || dispatch::ConverterResult<QVariant>::convert(result, out);
    }
};

// The dispatch past a proof that does not hold. A call that carries an
// event (the commonest: event(), eventFilter(), the handlers) makes it out
// of line, so that its proven path builds nothing that only this one needs,
// no frame, no closure; the others inline it, a call less on their way to
// Python.
template <typename Arg>
struct CarriesEvent : std::false_type
{
};
template <typename Event>
struct CarriesEvent<dispatch::EventArg<Event>> : std::true_type
{
};

template <typename Kind, typename Inherited, typename... Args>
[[gnu::noinline]] typename Kind::Type offerOutOfLine(dispatch::Site& site, dispatch::Target target, const Kind& kind,
                                                     Inherited inherited, const Args&... args)
{
    return dispatch::call(site, target, kind, inherited, args...);
}

template <typename Kind, typename Inherited, typename... Args>
[[gnu::always_inline]] inline typename Kind::Type offer(dispatch::Site& site, dispatch::Target target,
                                                        const Kind& kind, Inherited inherited, const Args&... args)
{
    if constexpr ((CarriesEvent<Args>::value || ...))
        return offerOutOfLine(site, target, kind, inherited, args...);
    else
        return dispatch::call(site, target, kind, inherited, args...);
}

template <typename Event, typename Inherited>
[[gnu::noinline]] void offerEvent(dispatch::Site& site, dispatch::Target target, SbkObjectType* type, Event* event,
                                  Inherited inherited)
{
    dispatch::event(site, target, type, event, inherited);
}

// The wrapper asking Python for its meta-object on this thread, if any.
thread_local const VnMessageUIWrapper* askingPythonForMetaObject = nullptr;

// metaObject's dispatch. PySide2's QObject.metaObject() calls this virtual,
// so a Python metaObject that asks super() comes back here: such nested
// calls get the bound meta-object without asking Python again. Without a
// Python override the bound meta-object answers, not the host's own.
template <typename Inherited>
const QMetaObject* offer(dispatch::Site& site, dispatch::Target target, const MetaObjectResult& kind, Inherited)
{
    if (askingPythonForMetaObject == kind.self) {
        vnui::InterpreterLock gil;
        return kind.fallback();
    }
    const VnMessageUIWrapper* outer = std::exchange(askingPythonForMetaObject, kind.self);
    const QMetaObject* answer = dispatch::call(site, target, kind, [&kind] { return kind.fallback(); });
    askingPythonForMetaObject = outer;
    return answer;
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

// The other overrides: the inherited implementation bound to the call's
// arguments, the proof checked in place, then the call site, result kind,
// inherited implementation and argument kinds of the row. A kind whose
// inherited implementation needs the lock is never proven.
#define VNMESSAGEUI_OVERRIDE(name, Result, parameters, qualifier, arguments, kind, ...)                    \
    Result VnMessageUIWrapper::name parameters qualifier                                                   \
    {                                                                                                      \
        const auto inherited = [&] { return ::VnMessageUI::name arguments; };                              \
        if (!dispatch::InheritedNeedsLock<decltype(kind)>::value && proven(vnui::Virtual::name))           \
            return inherited();                                                                            \
        return offer(sites::name, target(), kind, inherited __VA_OPT__(, ) __VA_ARGS__);                   \
    }

VNMESSAGEUI_VIRTUALS(VNMESSAGEUI_EVENT_HANDLER, VNMESSAGEUI_OVERRIDE)
#undef VNMESSAGEUI_EVENT_HANDLER
#undef VNMESSAGEUI_OVERRIDE
