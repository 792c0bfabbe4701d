// The one procedure by which every virtual override of VnMessageUIWrapper
// offers Qt's call to Python, over argument and result kinds. An override
// gives its call site, result kind, inherited implementation and arguments;
// dispatch::call() does the rest: lock; a pending Python error -> default,
// error left alone; look the override up anew (override_lookup.h); none ->
// unlock, inherited implementation; else convert the arguments, call, check
// and convert the result; a failure on the way is printed (a rejected result
// warns) and gives the default. An argument object made for the call is
// invalidated on every way out, so Python keeps no handle on what dies with it
// (an event's object that nothing else held is kept for the next call).
#pragma once

#include "interpreter_lock.h"
#include "event_reuse.h"
#include "override_lookup.h"
#include "override_proof.h"
#include "vnmessageui_module.h"

#include <helper.h>
#include <sbkenum.h>

#include <climits>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace dispatch {

// ---------------------------------------------------------------------------
// Argument kinds. Each makes one new reference (null with a Python error set
// on failure); `invalidatedAfterCall` marks the one argument per override
// whose Python object is invalidated after the call when it was made for it.

// The Python object for a C++ object known to be exactly of `type`'s class:
// the one that exists, or one made for it (the spare's, when there is one).
// That is what the class's pointer converter gives, without its two searches
// for the most derived class by type name, which would answer `type` itself.
inline PyObject* objectOfExactType(SbkObjectType* type, const void* cpp, SpareEvent* spare = nullptr)
{
    if (SbkObject* existing = Shiboken::BindingManager::instance().retrieveWrapper(cpp)) {
        Py_INCREF(existing);
        return reinterpret_cast<PyObject*>(existing);
    }
    if (PyObject* kept = spare ? spare->take(type, cpp) : nullptr)
        return kept;
    return Shiboken::Object::newObject(type, const_cast<void*>(cpp), false, true);
}

// A pointer to a Qt object: the Python object that stands for it. A
// transient one lives only for the call (an event, a painter, the caller's
// QPoint); the object behind a lasting one outlives it (eventFilter's
// watched object).
template <bool Invalidated>
struct PointerTo
{
    static constexpr bool invalidatedAfterCall = Invalidated;
    SbkObjectType* type;
    const void* cpp;
    PyObject* toPython() const { return Shiboken::Conversions::pointerToPython(type, cpp); }
};
using Transient = PointerTo<true>;
using Lasting = PointerTo<false>;

// An event, transient; mostly of the parameter's own class, which is then
// known without asking the runtime (checked only once the call needs it).
// An object made for a call that nothing else held after it is kept for
// the next event of the class (event_reuse.h).
template <typename Event>
struct EventArg
{
    static constexpr bool invalidatedAfterCall = true;
    SbkObjectType* type;
    const Event* event;
    PyObject* toPython() const
    {
        if (event && typeid(*event) == typeid(Event))
            return objectOfExactType(type, event, &spareEvent<Event>);
        return Shiboken::Conversions::pointerToPython(type, event);
    }
    bool keepForNextCall(PyObject* made) const { return spareEvent<Event>.keep(type, made); }
};

template <typename Event>
EventArg<Event> eventArg(SbkObjectType* type, const Event* event)
{
    return {type, event};
}

// A value copied into a new Python object, by its PySide2 class (QMetaMethod,
// QByteArray) or by a runtime converter (bool, enumerations, void*). `cpp` is
// what the conversion reads: the value's address, or the pointer itself for
// pointer-valued primitives.
template <typename Source>
struct Copy
{
    static constexpr bool invalidatedAfterCall = false;
    Source source;
    const void* cpp;
    PyObject* toPython() const { return Shiboken::Conversions::copyToPython(source, cpp); }
};
template <typename Source>
Copy(Source, const void*) -> Copy<Source>;
// A copy made by a runtime converter.
using ConverterCopy = Copy<SbkConverter*>;

struct Int
{
    static constexpr bool invalidatedAfterCall = false;
    int value;
    PyObject* toPython() const { return PyLong_FromLong(value); }
};

inline ConverterCopy boolArg(const bool& value)
{
    return {Shiboken::Conversions::PrimitiveTypeConverter<bool>(), &value};
}

// An enumeration value, converted by its PySide2 type's converter.
template <typename Enum>
ConverterCopy enumArg(PyTypeObject* enumType, const Enum& value)
{
    return {Shiboken::Enum::getTypeConverter(enumType), &value};
}

// An untyped pointer, as the runtime hands void* to Python.
inline ConverterCopy addressArg(const void* pointer)
{
    return {Shiboken::Conversions::PrimitiveTypeConverter<void*>(), pointer};
}

// ---------------------------------------------------------------------------
// Result kinds. A kind gives the C++ result type, the default result, the
// warning's expected-type text, and convert(): false when the Python result
// is not accepted, otherwise the converted value in `out`.

struct None
{
    using Type = void;
    void fallback() const {}
};

namespace detail {

template <typename T>
bool convertWith(PythonToCppFunc toCpp, PyObject* result, T& out)
{
    if (toCpp)
        toCpp(result, &out);
    return toCpp != nullptr;
}

} // namespace detail

// A result through a runtime converter: the primitive ones for bool and int,
// a PySide2 table's for QVariant. The default is the default-constructed value.
template <typename T>
struct ConverterResult
{
    using Type = T;
    SbkConverter* converter;
    const char* expectedName;
    T fallback() const { return T(); }
    const char* expected() const { return expectedName; }
    bool convert(PyObject* result, T& out) const
    {
        return detail::convertWith(Shiboken::Conversions::isPythonToCppConvertible(converter, result), result, out);
    }
};

// A result through the runtime's primitive converter for T, fetched only
// when a Python result is there to convert.
template <typename T>
struct Primitive
{
    using Type = T;
    const char* expectedName;
    T fallback() const { return T(); }
    const char* expected() const { return expectedName; }
    bool convert(PyObject* result, T& out) const
    {
        return ConverterResult<T>{Shiboken::Conversions::PrimitiveTypeConverter<T>(), expectedName}.convert(result, out);
    }
};

inline Primitive<bool> boolResult()
{
    return {"bool"};
}

// An int result: an exact int that fits is read directly; anything else
// (bool, a subclass, an object with __index__, a float, a value out of
// range) takes the runtime's converter with its checks and warnings.
struct IntResult : Primitive<int>
{
    bool convert(PyObject* result, int& out) const
    {
        if (PyLong_CheckExact(result)) {
            int overflow = 0;
            const long value = PyLong_AsLongAndOverflow(result, &overflow);
            if (!overflow && value >= INT_MIN && value <= INT_MAX) {
                out = int(value);
                return true;
            }
        }
        return Primitive<int>::convert(result, out);
    }
};
inline IntResult intResult()
{
    return {{"int"}};
}

// A result of a PySide2 class, checked by `accepts`: a value class by value
// (default: the default-constructed value), an object class by pointer (None
// gives null; default null). The expected-type text is the class's name.
template <typename T, PythonToCppFunc (*accepts)(SbkObjectType*, PyObject*)>
struct OfClass
{
    using Type = T;
    SbkObjectType* type;
    T fallback() const { return T(); }
    const char* expected() const { return reinterpret_cast<PyTypeObject*>(type)->tp_name; }
    bool convert(PyObject* result, T& out) const { return detail::convertWith(accepts(type, result), result, out); }
};
template <typename T>
using Value = OfClass<T, Shiboken::Conversions::isPythonToCppValueConvertible>;

// A value class result: an object of exactly the class (not a subclass)
// whose C++ object is there is copied from it directly; anything else takes
// the class's converter (implicit conversions, subclasses, rejections).
template <typename T>
struct ExactValue : Value<T>
{
    bool convert(PyObject* result, T& out) const
    {
        if (Py_TYPE(result) == reinterpret_cast<PyTypeObject*>(this->type)) {
            auto* object = reinterpret_cast<SbkObject*>(result);
            if (const void* cpp = Shiboken::Object::cppPointer(object, Py_TYPE(result))) {
                out = *static_cast<const T*>(cpp);
                return true;
            }
        }
        return Value<T>::convert(result, out);
    }
};
template <typename T>
using Pointer = OfClass<T*, Shiboken::Conversions::isPythonToCppPointerConvertible>;

// Whether a kind's inherited implementation needs the interpreter lock (it
// reads Python state); then the no-override path keeps the lock for it.
template <typename Kind, typename = void>
struct InheritedNeedsLock : std::false_type
{
};
template <typename Kind>
struct InheritedNeedsLock<Kind, std::void_t<decltype(Kind::inheritedNeedsLock)>>
    : std::bool_constant<Kind::inheritedNeedsLock>
{
};

// ---------------------------------------------------------------------------
// The procedure.

namespace detail {

template <typename... Args>
constexpr int invalidatedIndex()
{
    constexpr bool marked[] = {Args::invalidatedAfterCall..., false};
    for (std::size_t i = 0; i < sizeof...(Args); ++i) {
        if (marked[i])
            return int(i);
    }
    return -1;
}

// The call's arguments, one owned reference each, laid out for a vectorcall
// with a free slot before the first: a plain function gets its object there,
// and any other callable may use it (a bound method puts its self there)
// instead of copying the arguments into a new array or tuple.
template <std::size_t Count>
class Arguments
{
public:
    Arguments() = default;
    ~Arguments()
    {
        for (PyObject* argument : m_slots)
            Py_XDECREF(argument);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    PyObject** begin() { return m_slots + 1; }
    PyObject* operator[](std::size_t index) const { return m_slots[index + 1]; }
    PyObject** slot(std::size_t index) { return &m_slots[index + 1]; }

    // Converts each argument in turn; false, with the failing conversion's
    // error set, at the first that fails (nothing runs with an error set).
    template <typename... Args>
    bool fill(const Args&... args)
    {
        std::size_t position = 1;
        bool complete = true;
        auto place = [&](PyObject* item) {
            if (!item) {
                if (!PyErr_Occurred())
                    PyErr_SetString(PyExc_SystemError, "an argument could not be converted to Python");
                complete = false;
                return;
            }
            m_slots[position++] = item;
        };
        ((complete ? place(args.toPython()) : void()), ...);
        (void)place; // unused by overrides without arguments
        return complete;
    }

    PyObject* callWith(const Override& override)
    {
        PyObject* self = override.self();
        if (!self)
            return PyObject_Vectorcall(override.callable(), begin(), Count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
        // A plain function with its object in the free slot: the call its
        // bound method would make, without making the bound method.
        m_slots[0] = self;
        PyObject* result = PyObject_Vectorcall(override.callable(), m_slots, Count + 1, nullptr);
        m_slots[0] = nullptr;
        return result;
    }

private:
    PyObject* m_slots[Count + 1] = {};
};

// Whether an argument kind can keep an object made for a call for the next one.
template <typename Arg, typename = void>
struct KeepsForNextCall : std::false_type
{
};
template <typename Arg>
struct KeepsForNextCall<Arg, std::void_t<decltype(std::declval<const Arg&>().keepForNextCall(nullptr))>>
    : std::true_type
{
};

// The argument at `Index` (of invalidatedIndex()), or a stand-in when none is marked.
struct NothingMarked
{
};
template <int Index, typename... Args>
decltype(auto) markedArgument(const Args&... args)
{
    if constexpr (Index < 0) {
        static constexpr NothingMarked none{};
        return (none);
    } else {
        return std::get<Index>(std::tie(args...));
    }
}

// Invalidates the argument made for this call when the call's scope ends:
// after the result is converted, before the call's references are dropped.
// An argument that only the call itself still holds dies with the call's
// references a moment later and nothing can reach it any more: invalidating
// it first would only repeat the work its deallocation does (its removal
// from the runtime's registry), so it is skipped; its kind may keep it for
// the next call instead, taking the call's reference out of `slot`.
template <typename Arg>
class InvalidateOnExit
{
public:
    InvalidateOnExit(PyObject** slot, const Arg& arg) : m_slot(slot), m_arg(arg) {}
    ~InvalidateOnExit()
    {
        if (!m_slot)
            return;
        PyObject* argument = *m_slot;
        if (Py_REFCNT(argument) > 1)
            Shiboken::Object::invalidate(argument);
        else if constexpr (KeepsForNextCall<Arg>::value) {
            if (m_arg.keepForNextCall(argument))
                *m_slot = nullptr;
        }
    }
    InvalidateOnExit(const InvalidateOnExit&) = delete;
    InvalidateOnExit& operator=(const InvalidateOnExit&) = delete;

private:
    PyObject** m_slot;
    const Arg& m_arg;
};

template <typename Kind>
typename Kind::Type takeResult(const Site& site, const Kind& kind, PyObject* result)
{
    typename Kind::Type out{};
    if (!kind.convert(result, out)) {
        Shiboken::warning(PyExc_RuntimeWarning, 2, "Invalid return value in function %s, expected %s, got %s.",
                          site.qualifiedName, kind.expected(), Py_TYPE(result)->tp_name);
        return kind.fallback();
    }
    // An accepted value that still fails to convert (an int too large for
    // C++): report it here rather than leave it pending for unrelated code.
    if (PyErr_Occurred()) {
        PyErr_Print();
        return kind.fallback();
    }
    return out;
}

} // namespace detail

namespace detail {

// The call past a standing proof: under the lock, look-up, and the call of
// the Python override or the inherited implementation. Kept out of line so
// that the proven path stays a few instructions.
template <typename Kind, typename Inherited, typename... Args>
[[gnu::noinline]] typename Kind::Type callLocked(Site& site, const Target& target, NoOverrideProof* proof,
                                                 const Kind& kind, Inherited& inherited, const Args&... args)
{
    using Result = typename Kind::Type;
    vnui::InterpreterLock gil;
    if (PyErr_Occurred())
        return kind.fallback();
    Override pyOverride = proof ? recordedOverride(*proof, unsigned(site.proofBit)) : Override();
    if (!pyOverride) {
        bool provable = false;
        pyOverride = findOverride(site, target.self, proof ? &provable : nullptr);
        if (proof && provable)
            recordAnswer(site, target.self, *proof, unsigned(site.proofBit), pyOverride);
    }
    if (!pyOverride) {
        if constexpr (!InheritedNeedsLock<Kind>::value)
            gil.release();
        return inherited();
    }

    Arguments<sizeof...(Args)> pyArgs;
    if (!pyArgs.fill(args...)) {
        PyErr_Print();
        return kind.fallback();
    }
    // Read once, before the call: only the call holds an object made for it.
    PyObject** madeForCall = nullptr;
    constexpr int marked = invalidatedIndex<Args...>();
    if constexpr (marked >= 0) {
        if (Py_REFCNT(pyArgs[marked]) == 1)
            madeForCall = pyArgs.slot(marked);
    }

    Shiboken::AutoDecRef pyResult(pyArgs.callWith(pyOverride));
    const auto& markedArg = markedArgument<marked>(args...);
    InvalidateOnExit<std::decay_t<decltype(markedArg)>> invalidate(madeForCall, markedArg);
    if (pyResult.isNull()) {
        PyErr_Print();
        return kind.fallback();
    }
    if constexpr (std::is_void_v<Result>)
        return;
    else
        return takeResult(site, kind, pyResult);
}

} // namespace detail

// Runs one override call: `inherited` is the non-virtual inherited
// implementation bound to the call's arguments, `args` the arguments in
// Python order.
template <typename Kind, typename Inherited, typename... Args>
typename Kind::Type call(Site& site, const Target& target, const Kind& kind, Inherited&& inherited,
                         const Args&... args)
{
    // An inherited implementation that needs the lock gets the full path.
    NoOverrideProof* proof = !InheritedNeedsLock<Kind>::value && site.proofBit >= 0 ? target.proof : nullptr;
    if (proof && proof->proves(unsigned(site.proofBit)))
        return inherited();
    // A host may finalize its interpreter while widgets made from Python live
    // on in C++: then no Python can run, and the inherited implementation answers.
    if (!Py_IsInitialized())
        return inherited();
    return detail::callLocked(site, target, proof, kind, inherited, args...);
}

// The commonest form: a void event handler whose one argument is the event.
template <typename Event, typename Inherited>
void event(Site& site, const Target& target, SbkObjectType* eventType, const Event* event, Inherited&& inherited)
{
    call(site, target, None(), inherited, eventArg(eventType, event));
}

} // namespace dispatch
