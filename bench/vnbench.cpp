// vnbench: the benchmarks' C++ driver. It makes Qt's calls into a widget
// from C++, given the widget's C++ address, so that what is timed is the
// binding's dispatch and not a Python loop; it also times the container
// converters and the C++ limits the bindings are compared with.
//
// Every timed loop runs with the interpreter lock released, as in a Qt
// application whose event loop runs in C++: an override takes the lock
// itself. Each function returns the loop's elapsed time in nanoseconds.
#include <sbkpython.h>

#include <autodecref.h>
#include <basewrapper.h>
#include <bindingmanager.h>
#include <gilstate.h>
#include <sbkconverter.h>
#include <sbkmodule.h>

#include <pyside2_qtcore_python.h>

#include <vnmessageui_tables.h>

#include <VnMessageUI.h>

#include <QtCore/QEvent>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long elapsedNs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The custom event type the dispatch loops send.
QEvent::Type benchEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// The C++ limit of the dispatch cases: a subclass whose overrides do the
// least work that cannot be optimised away.
class CppWidget : public QWidget
{
public:
    long long customEvents = 0;

protected:
    void customEvent(QEvent*) override { ++customEvents; }

public:
    QSize sizeHint() const override { return QSize(10, 20); }
    int heightForWidth(int width) const override { return width + 1; }
};

// Runs `body` with the interpreter lock released and returns its time.
template <typename Body>
long long timedWithoutLock(Body body)
{
    long long ns = 0;
    Py_BEGIN_ALLOW_THREADS
    const Clock::time_point start = Clock::now();
    body();
    ns = elapsedNs(start);
    Py_END_ALLOW_THREADS
    return ns;
}

bool parseAddressAndCount(PyObject* args, const char* format, QWidget** widget, long long* count)
{
    unsigned long long address = 0;
    if (!PyArg_ParseTuple(args, format, &address, count))
        return false;
    if (!address || *count < 0) {
        PyErr_SetString(PyExc_ValueError, "vnbench: need a non-null address and a count >= 0");
        return false;
    }
    *widget = reinterpret_cast<QWidget*>(static_cast<quintptr>(address));
    return vnui::requireApplication(std::strchr(format, ':') + 1); // the name after "format:"
}

// Parses (address, count) and makes `count` calls `call(widget, i)` with the
// lock released; the answers are summed for the caller to check.
template <typename Call>
PyObject* timedCalls(PyObject* args, const char* format, Call call, bool withSum)
{
    QWidget* widget = nullptr;
    long long count = 0;
    if (!parseAddressAndCount(args, format, &widget, &count))
        return nullptr;
    long long sum = 0;
    const long long ns = timedWithoutLock([&] {
        for (long long i = 0; i < count; ++i)
            sum += call(widget, i);
    });
    return withSum ? Py_BuildValue("(LL)", ns, sum) : PyLong_FromLongLong(ns);
}

// sendEvent reaches customEvent through QApplication::notify, the widget's
// event() and QObject::event, as a posted custom event does.
PyObject* send_custom_events(PyObject*, PyObject* args)
{
    const QEvent::Type type = benchEventType();
    return timedCalls(args, "KL:send_custom_events", [type](QWidget* widget, long long) {
        QEvent event(type);
        QCoreApplication::sendEvent(widget, &event);
        return 0;
    }, false);
}

// The virtuals are called through QWidget*, as layouts call them.
PyObject* size_hints(PyObject*, PyObject* args)
{
    return timedCalls(args, "KL:size_hints", [](QWidget* widget, long long) {
        const QSize hint = widget->sizeHint();
        return hint.width() + hint.height();
    }, true);
}

PyObject* heights_for_width(PyObject*, PyObject* args)
{
    return timedCalls(args, "KL:heights_for_width", [](QWidget* widget, long long i) {
        return widget->heightForWidth(static_cast<int>(i & 1023));
    }, true);
}

// C++ widgets for the limits: "override" (CppWidget), "plain" (QWidget).
PyObject* new_cpp_widget(PyObject*, PyObject* args)
{
    const char* kind = nullptr;
    if (!PyArg_ParseTuple(args, "s:new_cpp_widget", &kind) || !vnui::requireApplication("new_cpp_widget"))
        return nullptr;
    QWidget* widget = nullptr;
    if (std::strcmp(kind, "override") == 0)
        widget = new CppWidget;
    else if (std::strcmp(kind, "plain") == 0)
        widget = new QWidget;
    if (!widget) {
        PyErr_Format(PyExc_ValueError, "new_cpp_widget(): kind must be 'override' or 'plain', not '%s'", kind);
        return nullptr;
    }
    return PyLong_FromVoidPtr(widget);
}

PyObject* delete_cpp_widget(PyObject*, PyObject* args)
{
    unsigned long long address = 0;
    if (!PyArg_ParseTuple(args, "K:delete_cpp_widget", &address))
        return nullptr;
    delete reinterpret_cast<QWidget*>(static_cast<quintptr>(address));
    Py_RETURN_NONE;
}

PyObject* cpp_custom_events_seen(PyObject*, PyObject* args)
{
    unsigned long long address = 0;
    if (!PyArg_ParseTuple(args, "K:cpp_custom_events_seen", &address))
        return nullptr;
    return PyLong_FromLongLong(reinterpret_cast<CppWidget*>(static_cast<quintptr>(address))->customEvents);
}

// C++ new/delete of `count` widgets: "qwidget" or "vnmessageui" (the host class).
PyObject* cpp_create_destroy(PyObject*, PyObject* args)
{
    const char* kind = nullptr;
    long long count = 0;
    if (!PyArg_ParseTuple(args, "sL:cpp_create_destroy", &kind, &count)
        || !vnui::requireApplication("cpp_create_destroy"))
        return nullptr;
    const bool host = std::strcmp(kind, "vnmessageui") == 0;
    if (!host && std::strcmp(kind, "qwidget") != 0) {
        PyErr_Format(PyExc_ValueError, "cpp_create_destroy(): kind must be 'qwidget' or 'vnmessageui', not '%s'",
                     kind);
        return nullptr;
    }
    const long long ns = timedWithoutLock([&] {
        for (long long i = 0; i < count; ++i) {
            QWidget* widget = host ? new ::VnMessageUI(nullptr) : new QWidget;
            delete widget;
        }
    });
    return PyLong_FromLongLong(ns);
}

// ---------------------------------------------------------------------------
// Containers. The converter is VnMessageUI's published one or, for the same
// C++ name, PySide2's (the runtime keeps the first registered under a name,
// and PySide2's modules load first).

SbkConverter* containerConverter(const char* via, int slot, const char* cppName)
{
    if (std::strcmp(via, "PySide2") == 0) {
        if (SbkConverter* converter = Shiboken::Conversions::getConverter(cppName))
            return converter;
        PyErr_Format(PyExc_RuntimeError, "vnbench: PySide2 has no converter for %s", cppName);
        return nullptr;
    }
    if (std::strcmp(via, "VnMessageUI") != 0) {
        PyErr_Format(PyExc_ValueError, "vnbench: via must be 'VnMessageUI' or 'PySide2', not '%s'", via);
        return nullptr;
    }
    PyTypeObject** types = nullptr;
    SbkConverter** converters = nullptr;
    if (!vnui::bindTables("VnMessageUI", types, converters))
        return nullptr;
    return converters[slot];
}

QList<QString> makeStrings(int count)
{
    QList<QString> strings;
    strings.reserve(count);
    for (int i = 0; i < count; ++i)
        strings.append(QStringLiteral("message %1").arg(i));
    return strings;
}

QMap<QString, QVariant> makeMap(int count)
{
    QMap<QString, QVariant> map;
    for (int i = 0; i < count; ++i) {
        const QString key = QStringLiteral("key%1").arg(i, 7, 10, QLatin1Char('0'));
        // Half ints, half strings: the two commonest settings values.
        map.insert(key, i % 2 ? QVariant(i) : QVariant(key));
    }
    return map;
}

// C++ -> Python -> C++ through one converter, the lock held (converters run
// under it). Kept out of line so that a profiler can collect it alone.
template <typename Container>
[[gnu::noinline]] bool convertThereAndBack(SbkConverter* converter, const Container& input, Container* output,
                                           const char* name)
{
    Shiboken::AutoDecRef pyValue(Shiboken::Conversions::copyToPython(converter, &input));
    if (pyValue.isNull())
        return false;
    PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppConvertible(converter, pyValue);
    if (!toCpp) {
        PyErr_Format(PyExc_TypeError, "vnbench: the %s converter refuses its own output", name);
        return false;
    }
    toCpp(pyValue, output);
    return !PyErr_Occurred();
}

// The round trip's time; the result must equal the input.
template <typename Container>
PyObject* roundTrip(SbkConverter* converter, const Container& input, const char* name)
{
    Container output;
    const Clock::time_point start = Clock::now();
    const bool converted = convertThereAndBack(converter, input, &output, name);
    const long long ns = elapsedNs(start);
    if (!converted)
        return nullptr;
    if (output != input) {
        PyErr_Format(PyExc_AssertionError, "vnbench: the %s round trip changed the container", name);
        return nullptr;
    }
    return PyLong_FromLongLong(ns);
}

PyObject* string_list_round_trip(PyObject*, PyObject* args)
{
    const char* via = nullptr;
    int count = 0;
    if (!PyArg_ParseTuple(args, "si:string_list_round_trip", &via, &count))
        return nullptr;
    SbkConverter* converter = containerConverter(via, SBK_VNMESSAGEUI_QLIST_QSTRING_IDX, "QList<QString>");
    if (!converter)
        return nullptr;
    return roundTrip(converter, makeStrings(count), "QList<QString>");
}

PyObject* variant_map_round_trip(PyObject*, PyObject* args)
{
    const char* via = nullptr;
    int count = 0;
    if (!PyArg_ParseTuple(args, "si:variant_map_round_trip", &via, &count))
        return nullptr;
    SbkConverter* converter =
        containerConverter(via, SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX, "QMap<QString,QVariant>");
    if (!converter)
        return nullptr;
    return roundTrip(converter, makeMap(count), "QMap<QString,QVariant>");
}

// The limit for the string list: each string's UTF-16 data copied out into
// one buffer and back into the strings' own storage.
PyObject* string_list_memcpy(PyObject*, PyObject* args)
{
    int count = 0;
    if (!PyArg_ParseTuple(args, "i:string_list_memcpy", &count))
        return nullptr;
    QList<QString> strings = makeStrings(count);
    std::size_t total = 0;
    for (const QString& s : strings)
        total += std::size_t(s.size()) * sizeof(QChar);
    std::vector<char> buffer(total);
    for (QString& s : strings)
        s.detach();
    const Clock::time_point start = Clock::now();
    char* out = buffer.data();
    for (const QString& s : strings) {
        const std::size_t bytes = std::size_t(s.size()) * sizeof(QChar);
        std::memcpy(out, s.constData(), bytes);
        out += bytes;
    }
    const char* in = buffer.data();
    for (QString& s : strings) {
        const std::size_t bytes = std::size_t(s.size()) * sizeof(QChar);
        std::memcpy(s.data(), in, bytes);
        in += bytes;
    }
    const long long ns = elapsedNs(start);
    if (strings != makeStrings(count)) {
        PyErr_SetString(PyExc_AssertionError, "vnbench: memcpy changed the strings");
        return nullptr;
    }
    return PyLong_FromLongLong(ns);
}

// ---------------------------------------------------------------------------
// The parts of one dispatch, timed alone: taking and giving up the
// interpreter lock, the runtime's override look-up, the event object's
// Python life, and the call of a Python method.

PyObject* lock_round_trips(PyObject*, PyObject* args)
{
    long long count = 0;
    if (!PyArg_ParseTuple(args, "L:lock_round_trips", &count))
        return nullptr;
    const long long ns = timedWithoutLock([&] {
        for (long long i = 0; i < count; ++i)
            Shiboken::GilState gil;
    });
    return PyLong_FromLongLong(ns);
}

PyObject* override_lookups(PyObject*, PyObject* args)
{
    unsigned long long address = 0;
    const char* name = nullptr;
    long long count = 0;
    if (!PyArg_ParseTuple(args, "KsL:override_lookups", &address, &name, &count))
        return nullptr;
    const void* cpp = reinterpret_cast<const void*>(static_cast<quintptr>(address));
    PyObject* nameCache[2] = {nullptr, nullptr};
    long long found = 0;
    const Clock::time_point start = Clock::now();
    for (long long i = 0; i < count; ++i) {
        PyObject* method = Shiboken::BindingManager::instance().getOverride(cpp, nameCache, name);
        found += method != nullptr;
        Py_XDECREF(method);
    }
    return Py_BuildValue("(LL)", elapsedNs(start), found);
}

PyObject* event_objects(PyObject*, PyObject* args)
{
    long long count = 0;
    int invalidate = 0;
    if (!PyArg_ParseTuple(args, "Lp:event_objects", &count, &invalidate))
        return nullptr;
    PyTypeObject** coreTypes = nullptr;
    SbkConverter** coreConverters = nullptr;
    if (!vnui::bindTables("PySide2.QtCore", coreTypes, coreConverters))
        return nullptr;
    SbkObjectType* eventType = vnui::sbkType(coreTypes, SBK_QEVENT_IDX);
    const QEvent::Type type = benchEventType();
    const Clock::time_point start = Clock::now();
    for (long long i = 0; i < count; ++i) {
        QEvent event(type);
        PyObject* pyEvent = Shiboken::Conversions::pointerToPython(eventType, &event);
        if (!pyEvent)
            return nullptr;
        if (invalidate)
            Shiboken::Object::invalidate(pyEvent);
        Py_DECREF(pyEvent);
    }
    return PyLong_FromLongLong(elapsedNs(start));
}

PyObject* python_calls(PyObject*, PyObject* args)
{
    PyObject* callable = nullptr;
    PyObject* argument = nullptr;
    long long count = 0;
    if (!PyArg_ParseTuple(args, "OOL:python_calls", &callable, &argument, &count))
        return nullptr;
    PyObject* vector[2] = {nullptr, argument};
    const Clock::time_point start = Clock::now();
    for (long long i = 0; i < count; ++i) {
        PyObject* result = PyObject_Vectorcall(callable, vector + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
        if (!result)
            return nullptr;
        Py_DECREF(result);
    }
    return PyLong_FromLongLong(elapsedNs(start));
}

PyMethodDef methods[] = {
    {"send_custom_events", send_custom_events, METH_VARARGS,
     "send_custom_events(address, count) -> ns\n\nSends count custom events to the QWidget at address."},
    {"size_hints", size_hints, METH_VARARGS,
     "size_hints(address, count) -> (ns, sum)\n\nCalls QWidget::sizeHint() count times; sum of width+height."},
    {"heights_for_width", heights_for_width, METH_VARARGS,
     "heights_for_width(address, count) -> (ns, sum)\n\nCalls heightForWidth(i & 1023) count times."},
    {"new_cpp_widget", new_cpp_widget, METH_VARARGS,
     "new_cpp_widget(kind) -> address\n\n'override': a C++ subclass overriding customEvent, sizeHint\n"
     "(10x20) and heightForWidth (width+1); 'plain': a QWidget."},
    {"delete_cpp_widget", delete_cpp_widget, METH_VARARGS, "delete_cpp_widget(address)"},
    {"cpp_custom_events_seen", cpp_custom_events_seen, METH_VARARGS,
     "cpp_custom_events_seen(address) -> int\n\nCustom events an 'override' widget has handled."},
    {"cpp_create_destroy", cpp_create_destroy, METH_VARARGS,
     "cpp_create_destroy(kind, count) -> ns\n\nnew/delete of count 'qwidget' or 'vnmessageui' widgets."},
    {"string_list_round_trip", string_list_round_trip, METH_VARARGS,
     "string_list_round_trip(via, count) -> ns\n\nQList<QString> of count strings to Python and back\n"
     "through the 'VnMessageUI' or 'PySide2' converter."},
    {"variant_map_round_trip", variant_map_round_trip, METH_VARARGS,
     "variant_map_round_trip(via, count) -> ns\n\nQMap<QString,QVariant> of count entries to Python and back."},
    {"string_list_memcpy", string_list_memcpy, METH_VARARGS,
     "string_list_memcpy(count) -> ns\n\nThe strings' UTF-16 data copied out and back with memcpy."},
    {"lock_round_trips", lock_round_trips, METH_VARARGS,
     "lock_round_trips(count) -> ns\n\nTakes and gives up the interpreter lock (Shiboken::GilState) count times\n"
     "from a thread that does not hold it."},
    {"override_lookups", override_lookups, METH_VARARGS,
     "override_lookups(address, name, count) -> (ns, found)\n\nThe runtime's override look-up for name on the\n"
     "wrapper at address, count times, with a per-call-site name cache."},
    {"event_objects", event_objects, METH_VARARGS,
     "event_objects(count, invalidate) -> ns\n\nA custom QEvent's Python object made (PySide2's conversion),\n"
     "optionally invalidated, and released, count times."},
    {"python_calls", python_calls, METH_VARARGS,
     "python_calls(callable, argument, count) -> ns\n\ncallable(argument) by vectorcall, count times."},
    {nullptr, nullptr, 0, nullptr}
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "vnbench", "C++ driver of the VnMessageUI benchmarks.", -1, methods,
    nullptr, nullptr, nullptr, nullptr
};

} // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vnbench()
{
    return PyModule_Create(&moduleDef);
}
