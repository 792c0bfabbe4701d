// C++ tests of override dispatch: a Python subclass of VnMessageUI made by the
// module's sources linked in, in an embedded interpreter, its overrides
// called from C++ the way Qt calls them (every one of the table, with a Python error
// pending, from a thread without Python state), and the dispatch procedure's
// own paths.
#include <QtTest/QtTest>

#include <QtCore/QMetaMethod>
#include <QtCore/QMimeData>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <type_traits>

#include "override_dispatch.h"
#include "vnmessageui_wrapper.h"

#include "linked_module.h"

namespace {

// Every overridden virtual answers with a value Qt would not get otherwise
// and records its name and thread in `calls`.
const char* setUpCode = R"(
import io, sys, threading
sys.argv = ["test_dispatch"]
from PySide2 import QtCore, QtGui, QtWidgets
import VnMessageUI, shiboken2

calls = []

def recorder(name, answer):
    def method(self, *args):
        calls.append((name, threading.get_ident()))
        return answer
    return method

# ANSWER_TEXTS (name -> what its override returns, as Python code) comes
# from the wrapper's table: a value Qt would not get otherwise.
ANSWERS = {name: eval(text) for name, text in ANSWER_TEXTS.items()}

Everything = type("Everything", (VnMessageUI.VnMessageUI,), {n: recorder(n, a) for n, a in ANSWERS.items()})
everything = Everything()

NOT_ROUTED = ["log", "typeName", "getLocalized", "qt_metacall", "qt_metacast"]
Sink = type("Sink", (VnMessageUI.VnMessageUI,), {n: recorder(n, None) for n in NOT_ROUTED})
sink = Sink()

plain = type("Plain", (VnMessageUI.VnMessageUI,), {})()

native_seen = []
class Native(VnMessageUI.VnMessageUI):
    answer = (True, 42)
    def nativeEvent(self, event_type, message):
        native_seen.append((bytes(event_type), int(message)))
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer
native = Native()

def address(obj):
    return shiboken2.getCppPointer(obj)[0]

def capture_stderr():
    sys.stderr = io.StringIO()

def captured_stderr():
    text = sys.stderr.getvalue()
    sys.stderr = sys.__stderr__
    return text
)";

// What a Python override of a virtual with result R answers (`python`, as
// code) and what C++ then gets (`value`); the default when Python cannot
// answer is R's value-initialized one.
template <typename R>
struct Answer;
template <>
struct Answer<void>
{
    static constexpr const char* python = "None";
};
template <>
struct Answer<bool>
{
    static constexpr const char* python = "True";
    static bool value() { return true; }
};
template <>
struct Answer<int>
{
    static constexpr const char* python = "9";
    static int value() { return 9; }
};
template <>
struct Answer<QSize>
{
    static constexpr const char* python = "QtCore.QSize(5, 6)";
    static QSize value() { return QSize(5, 6); }
};
template <>
struct Answer<QVariant>
{
    static constexpr const char* python = "'surrounding'";
    static QVariant value() { return QStringLiteral("surrounding"); }
};
template <>
struct Answer<const QMetaObject*>
{
    static constexpr const char* python = "QtCore.QObject.staticMetaObject";
    static const QMetaObject* value() { return &QObject::staticMetaObject; }
};
// An object of a class Qt's caller owns: None, so null.
template <typename T>
struct Answer<T*>
{
    static constexpr const char* python = "None";
    static T* value() { return nullptr; }
};

// The one virtual whose Python answer is not its C++ result: nativeEvent's
// (handled, result), whose result C++ reads through its pointer argument.
const char* pythonAnswer(const std::string& name, const char* byResult)
{
    return name == "nativeEvent" ? "(True, 42)" : byResult;
}
constexpr long nativeResultWritten = 42;
constexpr long nativeResultBefore = -5;

// The table as Python code: ANSWER_TEXTS = {name: answer}.
std::string answerTexts()
{
    std::string code = "ANSWER_TEXTS = {";
#define VNUI_TEST_HANDLER_ROW(name, ...) code += "'" #name "': 'None', ";
#define VNUI_TEST_VIRTUAL_ROW(name, Result, ...) \
    code += std::string("'" #name "': \"") + pythonAnswer(#name, Answer<Result>::python) + "\", ";
    VNMESSAGEUI_VIRTUALS(VNUI_TEST_HANDLER_ROW, VNUI_TEST_VIRTUAL_ROW)
#undef VNUI_TEST_HANDLER_ROW
#undef VNUI_TEST_VIRTUAL_ROW
    return code + "}\n";
}

// A result, comparable whatever its type: pointers by address.
template <typename R>
QVariant comparable(const R& result)
{
    if constexpr (std::is_pointer_v<R>)
        return QVariant::fromValue(quintptr(result));
    else
        return QVariant::fromValue(result);
}

// Name -> the result of each value-returning virtual.
using Results = std::map<std::string, QVariant>;

// Adds a virtual's answered and default results, if it has a result.
template <typename R>
void addResult(Results& answered, Results& defaults, const char* name)
{
    if constexpr (!std::is_void_v<R>) {
        answered[name] = comparable(Answer<R>::value());
        defaults[name] = comparable(R{});
    }
}

// What each value-returning override gives when Python answers, and the
// default results, neither Python's nor the inherited implementations', of
// all but metaObject's (Qt relies on a meta-object).
struct ExpectedResults
{
    Results answered;
    Results defaults;
    ExpectedResults()
    {
#define VNUI_TEST_HANDLER_ROW(...)
#define VNUI_TEST_VIRTUAL_ROW(name, Result, ...) addResult<Result>(answered, defaults, #name);
        VNMESSAGEUI_VIRTUALS(VNUI_TEST_HANDLER_ROW, VNUI_TEST_VIRTUAL_ROW)
#undef VNUI_TEST_HANDLER_ROW
#undef VNUI_TEST_VIRTUAL_ROW
        defaults.erase("metaObject");
    }
};

// What Qt's calls pass, one sample per parameter type of the table.
struct Samples
{
    QAction action{QStringLiteral("action")};
    QObject child;
    QMimeData mime;
    QEvent plainEvent{QEvent::User};
    QActionEvent actionEvent{QEvent::ActionAdded, &action};
    QChildEvent childEvent{QEvent::ChildAdded, &child};
    QCloseEvent closeEvent;
    QContextMenuEvent contextMenuEvent{QContextMenuEvent::Mouse, QPoint(1, 1)};
    QDragEnterEvent dragEnterEvent{QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier};
    QDragMoveEvent dragMoveEvent{QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier};
    QDragLeaveEvent dragLeaveEvent;
    QDropEvent dropEvent{QPointF(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier};
    QFocusEvent focusEvent{QEvent::FocusIn};
    QHideEvent hideEvent;
    QShowEvent showEvent;
    QInputMethodEvent inputMethodEvent;
    QKeyEvent keyEvent{QEvent::KeyPress, Qt::Key_A, Qt::NoModifier};
    QMouseEvent mouseEvent{QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier};
    QMoveEvent moveEvent{QPoint(1, 1), QPoint(0, 0)};
    QPaintEvent paintEvent{QRect(0, 0, 2, 2)};
    QResizeEvent resizeEvent{QSize(2, 2), QSize(1, 1)};
    QTabletEvent tabletEvent{QEvent::TabletPress, QPointF(1, 1), QPointF(1, 1), QTabletEvent::Stylus,
                             QTabletEvent::Pen, 0.5, 0, 0, 0, 0, 0, Qt::NoModifier, 1, Qt::LeftButton,
                             Qt::LeftButton};
    QTimerEvent timerEvent{1};
    QWheelEvent wheelEvent{QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false};
    const QMetaMethod signal = QMetaMethod::fromSignal(&QWidget::windowTitleChanged);
    const QByteArray eventType{"probe"};
    QPainter painter;
    QPoint offset;
    int message = 0;
    long nativeResult = nativeResultBefore;

    template <typename P>
    P get()
    {
        using T = std::remove_cv_t<std::remove_reference_t<P>>;
        if constexpr (std::is_same_v<T, QEvent*>) return &plainEvent;
        else if constexpr (std::is_same_v<T, QActionEvent*>) return &actionEvent;
        else if constexpr (std::is_same_v<T, QChildEvent*>) return &childEvent;
        else if constexpr (std::is_same_v<T, QCloseEvent*>) return &closeEvent;
        else if constexpr (std::is_same_v<T, QContextMenuEvent*>) return &contextMenuEvent;
        else if constexpr (std::is_same_v<T, QDragEnterEvent*>) return &dragEnterEvent;
        else if constexpr (std::is_same_v<T, QDragLeaveEvent*>) return &dragLeaveEvent;
        else if constexpr (std::is_same_v<T, QDragMoveEvent*>) return &dragMoveEvent;
        else if constexpr (std::is_same_v<T, QDropEvent*>) return &dropEvent;
        else if constexpr (std::is_same_v<T, QFocusEvent*>) return &focusEvent;
        else if constexpr (std::is_same_v<T, QHideEvent*>) return &hideEvent;
        else if constexpr (std::is_same_v<T, QShowEvent*>) return &showEvent;
        else if constexpr (std::is_same_v<T, QInputMethodEvent*>) return &inputMethodEvent;
        else if constexpr (std::is_same_v<T, QKeyEvent*>) return &keyEvent;
        else if constexpr (std::is_same_v<T, QMouseEvent*>) return &mouseEvent;
        else if constexpr (std::is_same_v<T, QMoveEvent*>) return &moveEvent;
        else if constexpr (std::is_same_v<T, QPaintEvent*>) return &paintEvent;
        else if constexpr (std::is_same_v<T, QResizeEvent*>) return &resizeEvent;
        else if constexpr (std::is_same_v<T, QTabletEvent*>) return &tabletEvent;
        else if constexpr (std::is_same_v<T, QTimerEvent*>) return &timerEvent;
        else if constexpr (std::is_same_v<T, QWheelEvent*>) return &wheelEvent;
        else if constexpr (std::is_same_v<T, QObject*>) return &child;
        else if constexpr (std::is_same_v<T, QMetaMethod>) return signal;
        else if constexpr (std::is_same_v<T, QByteArray>) return eventType;
        else if constexpr (std::is_same_v<T, bool>) return true;
        else if constexpr (std::is_same_v<T, int>) return 100;
        else if constexpr (std::is_same_v<T, void*>) return &message;
        else if constexpr (std::is_same_v<T, long*>) return &nativeResult;
        else if constexpr (std::is_same_v<T, Qt::InputMethodQuery>) return Qt::ImSurroundingText;
        else if constexpr (std::is_same_v<T, QPaintDevice::PaintDeviceMetric>) return QPaintDevice::PdmDpiX;
        else if constexpr (std::is_same_v<T, QPainter*>) return &painter;
        else if constexpr (std::is_same_v<T, QPoint*>) return &offset;
        else
            static_assert(std::is_void_v<T> && !std::is_void_v<T>, "a parameter type of the table without a sample here");
    }
};

// Calls `function` on `w` with a sample of each of its parameters.
template <typename Function>
struct Call;
template <typename R, typename... P>
struct Call<R (VnMessageUIWrapper::*)(P...)>
{
    static R on(VnMessageUIWrapper* w, R (VnMessageUIWrapper::*function)(P...), Samples& samples)
    {
        return (w->*function)(samples.template get<P>()...);
    }
};
template <typename R, typename... P>
struct Call<R (VnMessageUIWrapper::*)(P...) const>
{
    static R on(VnMessageUIWrapper* w, R (VnMessageUIWrapper::*function)(P...) const, Samples& samples)
    {
        return (w->*function)(samples.template get<P>()...);
    }
};

// Calls `function` once, recording its result under `name` if it has one.
template <typename Function>
void callOnce(VnMessageUIWrapper* w, Function function, const char* name, Samples& samples, Results& results)
{
    if constexpr (std::is_void_v<decltype(Call<Function>::on(w, function, samples))>)
        Call<Function>::on(w, function, samples);
    else
        results[name] = comparable(Call<Function>::on(w, function, samples));
}

// What the overrides gave: each value-returning one's result, and what
// nativeEvent wrote through its result pointer.
struct Answers
{
    Results results;
    long nativeResult = nativeResultBefore;
};

// Calls each of the wrapper's overrides once, as Qt would, with the samples
// of their parameter types.
Answers callEveryOverride(VnMessageUIWrapper* w)
{
    Samples samples;
    Answers answers;
#define VNUI_TEST_CALL(name, ...) callOnce(w, &VnMessageUIWrapper::name, #name, samples, answers.results);
    VNMESSAGEUI_VIRTUALS(VNUI_TEST_CALL, VNUI_TEST_CALL)
#undef VNUI_TEST_CALL
    answers.nativeResult = samples.nativeResult;
    return answers;
}

// Records, from C++, whether the interpreter lock was held when Qt showed it.
class LockProbe : public QWidget
{
public:
    using QWidget::QWidget;
    // -1 means not shown yet, 0 shown without the lock, 1 shown with it; the start value keeps "no
    // show event came" apart from "the lock was free".
    std::atomic<int> lockHeldWhenShown{-1};

protected:
    // PyGILState_Check may be called without holding the lock, which is the very case this has to
    // detect.
    void showEvent(QShowEvent*) override { lockHeldWhenShown = PyGILState_Check(); }
};

// Argument kinds for the procedure's failure path: one that cannot be
// converted, one that counts its conversions.
struct Unconvertible
{
    static constexpr bool invalidatedAfterCall = false;
    PyObject* toPython() const
    {
        // The Python convention for failure: an exception set and null returned. This text is what
        // the test later looks for in the captured stderr.
        PyErr_SetString(PyExc_ValueError, "argument cannot be converted");
        return nullptr;
    }
};

// Holds a pointer to the caller's counter, so copies made on the way to the conversion still count
// in one place. The counter has to outlive the call.
struct Counted
{
    static constexpr bool invalidatedAfterCall = true;
    int* conversions;
    PyObject* toPython() const
    {
        ++*conversions;
        // A new reference, which passes to the caller.
        return PyLong_FromLong(1);
    }
};

} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

    PyObject* m_globals = nullptr;

    // Returns a new reference the caller must release, or null after the error was printed, which
    // also clears it. Takes a single expression; statements go through exec.
    PyObject* eval(const char* expression)
    {
        PyObject* result = PyRun_String(expression, Py_eval_input, m_globals, m_globals);
        if (!result)
            PyErr_Print();
        return result;
    }

    void exec(const char* code)
    {
        // One dict serves as globals and locals, so names defined here are the globals that
        // functions from setUpCode look up when they are called later.
        PyObject* result = PyRun_String(code, Py_file_input, m_globals, m_globals);
        if (!result)
            PyErr_Print();
        // On failure this returns from the helper alone: the failure is recorded and the calling
        // test goes on.
        QVERIFY(result);
        Py_DECREF(result);
    }

    // A failed evaluation gives -1, which none of the comparisons expects as a good result.
    long longOf(const char* expression)
    {
        Shiboken::AutoDecRef value(eval(expression));
        return value.isNull() ? -1 : PyLong_AsLong(value);
    }

    QString stringOf(const char* expression)
    {
        Shiboken::AutoDecRef value(eval(expression));
        // The UTF-8 buffer belongs to the Python string, so it is copied into the QString before
        // value gives up its reference.
        return value.isNull() ? QString() : QString::fromUtf8(PyUnicode_AsUTF8(value));
    }

    // Evaluates address(name) in Python, so wrapperOf("plain") reads the C++ pointer of the global
    // plain. The result is borrowed: it holds only while that Python object keeps its C++ object
    // alive.
    VnMessageUIWrapper* wrapperOf(const char* name)
    {
        const std::string expression = std::string("address(") + name + ")";
        Shiboken::AutoDecRef address(eval(expression.c_str()));
        // The cast from void* makes no base-class adjustment, so the integer has to be the address
        // of the whole wrapper object.
        return address.isNull() ? nullptr : static_cast<VnMessageUIWrapper*>(PyLong_AsVoidPtr(address));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(vnui::linkedModuleReady());
        m_globals = PyDict_New();
        PyDict_SetItemString(m_globals, "__builtins__", PyEval_GetBuiltins());
        exec(answerTexts().c_str());
        exec(setUpCode);
    }

    void cleanup()
    {
        // Qt Test runs this after each test function and data row, also after a failed one, so
        // counts such as len(calls) start from zero.
        exec("calls.clear(); native_seen.clear()");
    }

    void everyOverrideReachesPython()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        const Answers a = callEveryOverride(w);
        QCOMPARE(longOf("len(calls)"), long(vnui::Virtual::count));
        QCOMPARE(longOf("len({name for name, _ in calls} ^ set(ANSWERS))"), 0L);
        QCOMPARE(a.results, ExpectedResults().answered);
        QCOMPARE(a.nativeResult, nativeResultWritten);
        QVERIFY(!w->isVisible()); // Python's setVisible showed nothing
    }

    void pendingErrorStopsEveryOverrideAndStaysPending()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        PyErr_SetString(PyExc_KeyError, "left pending by other code");
        const Answers a = callEveryOverride(w);
        QVERIFY(PyErr_ExceptionMatches(PyExc_KeyError));
        PyErr_Clear();

        QCOMPARE(longOf("len(calls)"), 0L);
        // Default results, neither Python's nor the inherited implementations'.
        Results results = a.results;
        const auto* metaObject = reinterpret_cast<const QMetaObject*>(results["metaObject"].value<quintptr>());
        results.erase("metaObject");
        QCOMPARE(results, ExpectedResults().defaults);
        QCOMPARE(a.nativeResult, nativeResultBefore);
        QVERIFY(!w->isVisible()); // QWidget::setVisible did not run either
        // Qt relies on a meta-object: the one built for the Python class.
        QVERIFY(metaObject);
        QCOMPARE(metaObject->className(), "Everything");
    }

    void overrideCalledFromAThreadWithoutPythonState()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        const long mainThread = longOf("threading.get_ident()");
        QSize hint;
        // Without this the two threads would block each other: the worker needs the lock to run
        // Python's sizeHint, and this thread would hold it while waiting in join().
        PyThreadState* saved = PyEval_SaveThread();
        std::thread([&] { hint = w->sizeHint(); }).join();
        PyEval_RestoreThread(saved);
        QCOMPARE(hint, QSize(5, 6));
        QCOMPARE(longOf("len(calls)"), 1L);
        // The recorder stores the thread it ran on, so a different number shows that the override
        // ran on the calling thread and was not passed to the main one.
        QVERIFY(longOf("calls[0][1]") != mainThread);
    }

    void inheritedImplementationRunsWithoutTheLock()
    {
        VnMessageUIWrapper* w = wrapperOf("plain");
        QVERIFY(w);
        // Added while the parent is still hidden: QWidget shows such a child together with its
        // parent, so the probe's showEvent runs inside the inherited setVisible.
        auto* probe = new LockProbe(w);
        PyThreadState* saved = PyEval_SaveThread();
        w->setVisible(true); // no Python setVisible: QWidget's shows the probe
        PyEval_RestoreThread(saved);
        QVERIFY(w->isVisible());
        // 0 needs both a show event and a free lock; -1 or 1 would fail.
        QCOMPARE(probe->lockHeldWhenShown.load(), 0);
        // plain is shared with later tests, so it is hidden again and the probe removed.
        w->setVisible(false);
        delete probe;
    }

    void nativeEventWritesPythonsResult()
    {
        VnMessageUIWrapper* w = wrapperOf("native");
        QVERIFY(w);
        int message = 0;
        long result = -5;
        QVERIFY(w->nativeEvent("xcb_generic_event_t", &message, &result));
        QCOMPARE(result, 42L);
        QCOMPARE(stringOf("native_seen[0][0].decode()"), QStringLiteral("xcb_generic_event_t"));
        Shiboken::AutoDecRef seenAddress(eval("native_seen[0][1]"));
        // Python saw int(message); comparing it with the address of the local shows that the
        // pointer arrived unchanged.
        QCOMPARE(PyLong_AsVoidPtr(seenAddress), static_cast<void*>(&message));
    }

    void nativeEventWithoutAUsableAnswerWritesNothing_data()
    {
        // The first column is Python source for Native.answer, the second a piece of text the
        // captured stderr must contain.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("printed");
        QTest::newRow("not a tuple") << "True" << "";
        QTest::newRow("three items") << "(True, 1, 2)" << "";
        QTest::newRow("result not an int") << "(True, 'x')" << "";
        // Native.nativeEvent raises its answer when that is an exception instance, so this row
        // tests a raising override rather than a returned object.
        QTest::newRow("raises") << "LookupError('no answer')" << "LookupError: no answer";
        // A proper tuple whose second item does not fit a C long, so the conversion itself fails
        // and its OverflowError is printed.
        QTest::newRow("int too large") << "(True, 2 ** 100)" << "OverflowError";
    }

    void nativeEventWithoutAUsableAnswerWritesNothing()
    {
        QFETCH(QString, answer);
        QFETCH(QString, printed);
        VnMessageUIWrapper* w = wrapperOf("native");
        QVERIFY(w);
        // Set on the class; the instance has no answer of its own and so reads the new one through
        // self.answer.
        exec(("Native.answer = " + answer.toStdString() + "\ncapture_stderr()").c_str());
        int message = 0;
        long result = -5;
        // Warnings are silenced for the one call, so the captured text shows the printed errors
        // without them.
        exec("import warnings\nwarnings.simplefilter('ignore')");
        const bool handled = w->nativeEvent("probe", &message, &result);
        exec("warnings.resetwarnings()");
        // stderr and Native.answer are both restored before the first check, because a failing
        // check leaves the function at once and the next row would inherit the changed state.
        const QString err = stringOf("captured_stderr()");
        exec("Native.answer = (True, 42)");
        QVERIFY(!handled);
        QCOMPARE(result, -5L);
        // Printing an error clears it; one left pending would make the following dispatch answer
        // with defaults.
        QVERIFY(!PyErr_Occurred());
        QVERIFY2(err.contains(printed), qPrintable(err));
    }

    void messageSinkAndMetaCallsNeverReachPython()
    {
        VnMessageUIWrapper* w = wrapperOf("sink");
        QVERIFY(w);
        // Calling through the message base class takes the virtual route its other users take.
        // Sink defines Python methods of the same names, so a call routed to Python would show in
        // calls.
        vnutil::VnMessage* sinkBase = w;
        // These calls are made without the lock, as a logging thread might make them.
        PyThreadState* saved = PyEval_SaveThread();
        QCOMPARE(sinkBase->typeName(), std::string("VnMessageUI"));
        QCOMPARE(sinkBase->getLocalized("%1-%2", "a", "b"), std::string("a-b"));
        sinkBase->log(vnutil::VnMessage::Info, "test", 1, "logged");
        QCOMPARE(w->property("objectName").toString(), QStringLiteral("VnMessageUI")); // a meta-call
        QVERIFY(w->qt_metacast("Sink"));
        PyEval_RestoreThread(saved);
        QCOMPARE(longOf("len(calls)"), 0L);
        // The one message logged above, kept by the C++ class although Sink has a Python method
        // named log.
        QCOMPARE(w->history().size(), 1);
    }

    void metacastAnswersHostThenPythonClassNames()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        QCOMPARE(w->qt_metacast("VnMessageUI"), static_cast<void*>(w));
        // The wrapper has more than one base, so the pointer is first converted to QWidget* and
        // only then to void*; that step applies the offset of the QWidget part, if there is one.
        QCOMPARE(w->qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(w)));
        QCOMPARE(w->qt_metacast("Everything"), static_cast<void*>(w));
        QCOMPARE(w->qt_metacast("NoSuchClass"), nullptr);
        QCOMPARE(w->qt_metacast(nullptr), nullptr);
        // qobject_cast goes by metaObject(), which Python answers for this class.
        QCOMPARE(qobject_cast<VnMessageUI*>(static_cast<QObject*>(w)), nullptr);
        // plain has no Python metaObject, so its meta-object chain still contains VnMessageUI and
        // the cast succeeds, in contrast to the one above.
        VnMessageUIWrapper* plain = wrapperOf("plain");
        QCOMPARE(qobject_cast<VnMessageUI*>(static_cast<QObject*>(plain)), static_cast<VnMessageUI*>(plain));
    }

    void argumentsThatCannotBeBuiltCallNothing()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        // The look-up skips the 12 characters of "VnMessageUI." and asks for heightForWidth. No
        // proof bit is given, so it stays at -1.
        dispatch::Site site{"VnMessageUI.heightForWidth"};
        int conversions = 0;
        int inheritedCalls = 0;
        exec("capture_stderr()");
        // The three possible outcomes have different values: 9 from Python, 1 from the inherited
        // lambda, 0 as the default. The failing argument stands first so that a conversion of the
        // second would be noticed.
        const int answer = dispatch::call(site, w, dispatch::intResult(), [&] { return ++inheritedCalls; },
                                          Unconvertible(), Counted{&conversions});
        const QString err = stringOf("captured_stderr()");
        QCOMPARE(answer, 0);
        QCOMPARE(inheritedCalls, 0);
        QCOMPARE(conversions, 0); // conversion stops at the first failure
        QCOMPARE(longOf("len(calls)"), 0L);
        QVERIFY(!PyErr_Occurred());
        QVERIFY2(err.contains("ValueError: argument cannot be converted"), qPrintable(err));
    }

    void procedureWithoutOverrideCallsTheInheritedImplementation()
    {
        VnMessageUIWrapper* w = wrapperOf("plain");
        QVERIFY(w);
        dispatch::Site site{"VnMessageUI.heightForWidth"};
        int conversions = 0;
        // 77 can come only from the lambda: Python's heightForWidth would give 9 and the default
        // is 0.
        const int answer = dispatch::call(site, w, dispatch::intResult(), [] { return 77; }, Counted{&conversions});
        QCOMPARE(answer, 77);
        QCOMPARE(conversions, 0); // no Python method: no argument is made
    }

    void provenPathStillGivesTheDefaultWhileAnErrorIsPending()
    {
        if (!dispatch::NoOverrideProof::available())
            QSKIP("no expedited membarrier here: every call takes the full look-up");
        VnMessageUIWrapper* w = wrapperOf("plain");
        QVERIFY(w);
        // Calls that find no override: from the second on, proven without the lock.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->devType(), int(QInternal::Widget));
        QVERIFY(w->noOverrideProof().proves(unsigned(vnui::Virtual::devType)));
        PyErr_SetString(PyExc_KeyError, "left pending by other code");
        QVERIFY(!w->noOverrideProof().proves(unsigned(vnui::Virtual::devType)));
        QCOMPARE(w->devType(), 0); // the default, not QWidget's answer
        QVERIFY(PyErr_ExceptionMatches(PyExc_KeyError));
        // The same with the lock given up, as Qt's event loop runs: the proof
        // reads this (the main) thread's state without the lock.
        PyThreadState* saved = PyEval_SaveThread();
        const bool provenWithErrorPending = w->noOverrideProof().proves(unsigned(vnui::Virtual::devType));
        const int answerWithErrorPending = w->devType();
        PyEval_RestoreThread(saved);
        QVERIFY(!provenWithErrorPending);
        QCOMPARE(answerWithErrorPending, 0);
        QVERIFY(PyErr_ExceptionMatches(PyExc_KeyError));
        PyErr_Clear();
        QCOMPARE(w->devType(), int(QInternal::Widget));
        // And on another thread, whose state the thread-local look-up finds:
        // an error pending there, none here.
        saved = PyEval_SaveThread();
        int otherAnswer = -1;
        bool otherProven = true;
        std::thread other([&] {
            PyGILState_STATE state = PyGILState_Ensure();
            PyErr_SetString(PyExc_KeyError, "pending in the other thread");
            PyThreadState* otherSaved = PyEval_SaveThread();
            otherProven = w->noOverrideProof().proves(unsigned(vnui::Virtual::devType));
            otherAnswer = w->devType();
            PyEval_RestoreThread(otherSaved);
            PyErr_Clear();
            PyGILState_Release(state);
        });
        other.join();
        const bool provenHere = w->noOverrideProof().proves(unsigned(vnui::Virtual::devType));
        PyEval_RestoreThread(saved);
        QVERIFY(!otherProven);
        QCOMPARE(otherAnswer, 0);
        QVERIFY(provenHere);
    }

    void overrideTogglingInPythonWhileAnotherThreadDispatchesWithoutTheLock()
    {
        // One thread makes Qt's calls with no Python state and no lock;
        // Python code on this thread adds and removes an override. Each call
        // runs the override or the inherited implementation, and once the
        // override is set for good the next call runs it.
        exec("toggled = type('Toggled', (VnMessageUI.VnMessageUI,), {})()\n"
             "def toggled_hint(self):\n"
             "    return QtCore.QSize(7, 8)\n");
        VnMessageUIWrapper* w = wrapperOf("toggled");
        QVERIFY(w);
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        PyThreadState* saved = PyEval_SaveThread();
        std::thread caller([&] {
            while (!stop.load()) {
                // This thread holds no lock; the dispatch takes it whenever the record does not
                // prove that there is no override.
                const QSize hint = w->sizeHint();
                // The qualified call skips virtual dispatch and gives the C++ answer to compare
                // with. Either answer is right while the override comes and goes; a default or
                // half-changed result is counted as wrong.
                if (hint != QSize(7, 8) && hint != w->::VnMessageUI::sizeHint())
                    ++wrong;
            }
        });
        PyEval_RestoreThread(saved);
        for (int i = 0; i < 300; ++i)
            exec("type(toggled).sizeHint = toggled_hint\ndel type(toggled).sizeHint");
        exec("type(toggled).sizeHint = toggled_hint");
        // The lock has to be free before join(), as the caller may be waiting for it inside
        // sizeHint().
        saved = PyEval_SaveThread();
        stop = true;
        caller.join();
        // Made without the lock after the last assignment: a record still taken as proof here
        // would give the inherited size instead of (7, 8).
        const QSize after = w->sizeHint();
        PyEval_RestoreThread(saved);
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(after, QSize(7, 8));
        // Only now, with the other thread joined and w no longer used, may the object go.
        exec("del toggled");
    }

    void cleanupTestCase()
    {
        // The widgets go while the application object still exists, as Qt requires of widgets.
        exec("del everything, sink, plain, native");
        Py_DECREF(m_globals);
    }
};

// Creates the QApplication before the test slots run; setUpCode needs one to construct its
// widgets.
QTEST_MAIN(TestDispatch)
#include "test_dispatch.moc"
