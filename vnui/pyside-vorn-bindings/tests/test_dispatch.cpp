// C++ tests of override dispatch: a Python subclass of VnMessageUI made by the
// module's sources linked in, in an embedded interpreter, its overrides
// called from C++ the way Qt calls them (all 48 of them, with a Python error
// pending, from a thread without Python state), and the dispatch procedure's
// own paths.
#include <QtTest/QtTest>

#include <QtCore/QMetaMethod>
#include <QtCore/QMimeData>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>

#include <atomic>
#include <type_traits>
#include <string>
#include <thread>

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

# VIRTUALS (name -> C++ result type) comes from the wrapper's table.
# Every virtual answers with a value Qt would not get otherwise.
VALUES = dict(event=True, eventFilter=True, focusNextPrevChild=True, sizeHint=QtCore.QSize(5, 6),
              minimumSizeHint=QtCore.QSize(3, 4), heightForWidth=9, hasHeightForWidth=True,
              inputMethodQuery="surrounding", metaObject=QtCore.QObject.staticMetaObject, devType=7,
              paintEngine=None, metric=11, redirected=None, sharedPainter=None, nativeEvent=(True, 42))
assert set(VALUES) == {name for name, result in VIRTUALS.items() if result != "void"}, "a value virtual lacks an answer"
ANSWERS = dict.fromkeys(VIRTUALS)
ANSWERS.update(VALUES)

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

// What the value-returning overrides answered.
struct Answers
{
    bool event = false;
    bool eventFilter = false;
    bool focusNextPrevChild = false;
    bool hasHeightForWidth = false;
    bool nativeEvent = false;
    long nativeResult = -5;
    QSize sizeHint;
    QSize minimumSizeHint;
    int heightForWidth = -1;
    int devType = -1;
    int metric = -1;
    QVariant inputMethodQuery;
    const QMetaObject* metaObject = nullptr;
    QPaintEngine* paintEngine = reinterpret_cast<QPaintEngine*>(1);
    QPaintDevice* redirected = reinterpret_cast<QPaintDevice*>(1);
    QPainter* sharedPainter = reinterpret_cast<QPainter*>(1);
};

// The table as Python code: VIRTUALS = {name: C++ result type}.
std::string virtualsTable()
{
    std::string code = "VIRTUALS = {";
#define VNUI_TEST_HANDLER_ROW(name, ...) code += "'" #name "': 'void', ";
#define VNUI_TEST_VIRTUAL_ROW(name, Result, ...) code += "'" #name "': '" #Result "', ";
    VNMESSAGEUI_VIRTUALS(VNUI_TEST_HANDLER_ROW, VNUI_TEST_VIRTUAL_ROW)
#undef VNUI_TEST_HANDLER_ROW
#undef VNUI_TEST_VIRTUAL_ROW
    return code + "}\n";
}

// Calls each of the wrapper's 48 overrides once, as Qt would: the event
// handlers of the table with an event of their class, the others below.
Answers callEveryOverride(VnMessageUIWrapper* w)
{
    QAction action(QStringLiteral("action"));
    QObject child;
    QMimeData mime;
    QEvent plainEvent(QEvent::User);
    QActionEvent actionEvent(QEvent::ActionAdded, &action);
    QChildEvent childEvent(QEvent::ChildAdded, &child);
    QCloseEvent closeEvent;
    QContextMenuEvent contextMenuEvent(QContextMenuEvent::Mouse, QPoint(1, 1));
    QDragEnterEvent dragEnterEvent(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragMoveEvent dragMoveEvent(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragLeaveEvent dragLeaveEvent;
    QDropEvent dropEvent(QPointF(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QFocusEvent focusEvent(QEvent::FocusIn);
    QHideEvent hideEvent;
    QShowEvent showEvent;
    QInputMethodEvent inputMethodEvent;
    QKeyEvent keyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QMouseEvent mouseEvent(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMoveEvent moveEvent(QPoint(1, 1), QPoint(0, 0));
    QPaintEvent paintEvent(QRect(0, 0, 2, 2));
    QResizeEvent resizeEvent(QSize(2, 2), QSize(1, 1));
    QTabletEvent tabletEvent(QEvent::TabletPress, QPointF(1, 1), QPointF(1, 1), QTabletEvent::Stylus,
                             QTabletEvent::Pen, 0.5, 0, 0, 0, 0, 0, Qt::NoModifier, 1, Qt::LeftButton,
                             Qt::LeftButton);
    QTimerEvent timerEvent(1);
    QWheelEvent wheelEvent(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
    const QMetaMethod signal = QMetaMethod::fromSignal(&QWidget::windowTitleChanged);
    QPainter painter;
    QPoint offset;
    int message = 0;

    const auto eventOf = [&](auto* typed) -> QEvent* {
        using Event = std::remove_pointer_t<decltype(typed)>;
        if constexpr (std::is_same_v<Event, QActionEvent>) return &actionEvent;
        else if constexpr (std::is_same_v<Event, QChildEvent>) return &childEvent;
        else if constexpr (std::is_same_v<Event, QCloseEvent>) return &closeEvent;
        else if constexpr (std::is_same_v<Event, QContextMenuEvent>) return &contextMenuEvent;
        else if constexpr (std::is_same_v<Event, QDragEnterEvent>) return &dragEnterEvent;
        else if constexpr (std::is_same_v<Event, QDragLeaveEvent>) return &dragLeaveEvent;
        else if constexpr (std::is_same_v<Event, QDragMoveEvent>) return &dragMoveEvent;
        else if constexpr (std::is_same_v<Event, QDropEvent>) return &dropEvent;
        else if constexpr (std::is_same_v<Event, QFocusEvent>) return &focusEvent;
        else if constexpr (std::is_same_v<Event, QHideEvent>) return &hideEvent;
        else if constexpr (std::is_same_v<Event, QShowEvent>) return &showEvent;
        else if constexpr (std::is_same_v<Event, QInputMethodEvent>) return &inputMethodEvent;
        else if constexpr (std::is_same_v<Event, QKeyEvent>) return &keyEvent;
        else if constexpr (std::is_same_v<Event, QMouseEvent>) return &mouseEvent;
        else if constexpr (std::is_same_v<Event, QMoveEvent>) return &moveEvent;
        else if constexpr (std::is_same_v<Event, QPaintEvent>) return &paintEvent;
        else if constexpr (std::is_same_v<Event, QResizeEvent>) return &resizeEvent;
        else if constexpr (std::is_same_v<Event, QTabletEvent>) return &tabletEvent;
        else if constexpr (std::is_same_v<Event, QTimerEvent>) return &timerEvent;
        else if constexpr (std::is_same_v<Event, QWheelEvent>) return &wheelEvent;
        else {
            static_assert(std::is_same_v<Event, QEvent>, "an event class of the table without an event here");
            return &plainEvent;
        }
    };
#define VNUI_TEST_CALL_HANDLER(name, EventClass, ...) \
    w->name(static_cast<EventClass*>(eventOf(static_cast<EventClass*>(nullptr))));
#define VNUI_TEST_OTHER(...)
    VNMESSAGEUI_VIRTUALS(VNUI_TEST_CALL_HANDLER, VNUI_TEST_OTHER)
#undef VNUI_TEST_CALL_HANDLER
#undef VNUI_TEST_OTHER
    w->connectNotify(signal);
    w->disconnectNotify(signal);
    w->setVisible(true);
    w->initPainter(&painter);

    Answers a;
    a.event = w->event(&plainEvent);
    a.eventFilter = w->eventFilter(&child, &plainEvent);
    a.focusNextPrevChild = w->focusNextPrevChild(true);
    a.hasHeightForWidth = w->hasHeightForWidth();
    a.nativeEvent = w->nativeEvent("probe", &message, &a.nativeResult);
    a.sizeHint = w->sizeHint();
    a.minimumSizeHint = w->minimumSizeHint();
    a.heightForWidth = w->heightForWidth(100);
    a.devType = w->devType();
    a.metric = w->metric(QPaintDevice::PdmDpiX);
    a.inputMethodQuery = w->inputMethodQuery(Qt::ImSurroundingText);
    a.metaObject = w->metaObject();
    a.paintEngine = w->paintEngine();
    a.redirected = w->redirected(&offset);
    a.sharedPainter = w->sharedPainter();
    return a;
}

// Records, from C++, whether the interpreter lock was held when Qt showed it.
class LockProbe : public QWidget
{
public:
    using QWidget::QWidget;
    std::atomic<int> lockHeldWhenShown{-1};

protected:
    void showEvent(QShowEvent*) override { lockHeldWhenShown = PyGILState_Check(); }
};

// Argument kinds for the procedure's failure path: one that cannot be
// converted, one that counts its conversions.
struct Unconvertible
{
    static constexpr bool invalidatedAfterCall = false;
    PyObject* toPython() const
    {
        PyErr_SetString(PyExc_ValueError, "argument cannot be converted");
        return nullptr;
    }
};

struct Counted
{
    static constexpr bool invalidatedAfterCall = true;
    int* conversions;
    PyObject* toPython() const
    {
        ++*conversions;
        return PyLong_FromLong(1);
    }
};

} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

    PyObject* m_globals = nullptr;

    PyObject* eval(const char* expression)
    {
        PyObject* result = PyRun_String(expression, Py_eval_input, m_globals, m_globals);
        if (!result)
            PyErr_Print();
        return result;
    }

    void exec(const char* code)
    {
        PyObject* result = PyRun_String(code, Py_file_input, m_globals, m_globals);
        if (!result)
            PyErr_Print();
        QVERIFY(result);
        Py_DECREF(result);
    }

    long longOf(const char* expression)
    {
        Shiboken::AutoDecRef value(eval(expression));
        return value.isNull() ? -1 : PyLong_AsLong(value);
    }

    QString stringOf(const char* expression)
    {
        Shiboken::AutoDecRef value(eval(expression));
        return value.isNull() ? QString() : QString::fromUtf8(PyUnicode_AsUTF8(value));
    }

    VnMessageUIWrapper* wrapperOf(const char* name)
    {
        const std::string expression = std::string("address(") + name + ")";
        Shiboken::AutoDecRef address(eval(expression.c_str()));
        return address.isNull() ? nullptr : static_cast<VnMessageUIWrapper*>(PyLong_AsVoidPtr(address));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(vnui::linkedModuleReady());
        m_globals = PyDict_New();
        PyDict_SetItemString(m_globals, "__builtins__", PyEval_GetBuiltins());
        exec(virtualsTable().c_str());
        exec(setUpCode);
    }

    void cleanup()
    {
        exec("calls.clear(); native_seen.clear()");
    }

    void everyOverrideReachesPython()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        const Answers a = callEveryOverride(w);
        QCOMPARE(longOf("len(calls)"), long(vnui::Virtual::count));
        QCOMPARE(longOf("len({name for name, _ in calls} ^ set(ANSWERS))"), 0L);
        QVERIFY(a.event && a.eventFilter && a.focusNextPrevChild && a.hasHeightForWidth && a.nativeEvent);
        QCOMPARE(a.nativeResult, 42L);
        QCOMPARE(a.sizeHint, QSize(5, 6));
        QCOMPARE(a.minimumSizeHint, QSize(3, 4));
        QCOMPARE(a.heightForWidth, 9);
        QCOMPARE(a.devType, 7);
        QCOMPARE(a.metric, 11);
        QCOMPARE(a.inputMethodQuery, QVariant(QStringLiteral("surrounding")));
        QCOMPARE(a.metaObject, &QObject::staticMetaObject);
        QCOMPARE(a.paintEngine, nullptr);
        QCOMPARE(a.redirected, nullptr);
        QCOMPARE(a.sharedPainter, nullptr);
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
        QVERIFY(!a.event && !a.eventFilter && !a.focusNextPrevChild && !a.hasHeightForWidth && !a.nativeEvent);
        QCOMPARE(a.nativeResult, -5L);
        QVERIFY(!a.sizeHint.isValid() && !a.minimumSizeHint.isValid());
        QCOMPARE(a.heightForWidth, 0);
        QCOMPARE(a.devType, 0);
        QCOMPARE(a.metric, 0);
        QVERIFY(!a.inputMethodQuery.isValid());
        QCOMPARE(a.paintEngine, nullptr);
        QCOMPARE(a.redirected, nullptr);
        QCOMPARE(a.sharedPainter, nullptr);
        QVERIFY(!w->isVisible()); // QWidget::setVisible did not run either
        // Qt relies on a meta-object: the one built for the Python class.
        QVERIFY(a.metaObject);
        QCOMPARE(a.metaObject->className(), "Everything");
    }

    void overrideCalledFromAThreadWithoutPythonState()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        const long mainThread = longOf("threading.get_ident()");
        QSize hint;
        PyThreadState* saved = PyEval_SaveThread();
        std::thread([&] { hint = w->sizeHint(); }).join();
        PyEval_RestoreThread(saved);
        QCOMPARE(hint, QSize(5, 6));
        QCOMPARE(longOf("len(calls)"), 1L);
        QVERIFY(longOf("calls[0][1]") != mainThread);
    }

    void inheritedImplementationRunsWithoutTheLock()
    {
        VnMessageUIWrapper* w = wrapperOf("plain");
        QVERIFY(w);
        auto* probe = new LockProbe(w);
        PyThreadState* saved = PyEval_SaveThread();
        w->setVisible(true); // no Python setVisible: QWidget's shows the probe
        PyEval_RestoreThread(saved);
        QVERIFY(w->isVisible());
        QCOMPARE(probe->lockHeldWhenShown.load(), 0);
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
        QCOMPARE(PyLong_AsVoidPtr(seenAddress), static_cast<void*>(&message));
    }

    void nativeEventWithoutAUsableAnswerWritesNothing_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("printed");
        QTest::newRow("not a tuple") << "True" << "";
        QTest::newRow("three items") << "(True, 1, 2)" << "";
        QTest::newRow("result not an int") << "(True, 'x')" << "";
        QTest::newRow("raises") << "LookupError('no answer')" << "LookupError: no answer";
        QTest::newRow("int too large") << "(True, 2 ** 100)" << "OverflowError";
    }

    void nativeEventWithoutAUsableAnswerWritesNothing()
    {
        QFETCH(QString, answer);
        QFETCH(QString, printed);
        VnMessageUIWrapper* w = wrapperOf("native");
        QVERIFY(w);
        exec(("Native.answer = " + answer.toStdString() + "\ncapture_stderr()").c_str());
        int message = 0;
        long result = -5;
        exec("import warnings\nwarnings.simplefilter('ignore')");
        const bool handled = w->nativeEvent("probe", &message, &result);
        exec("warnings.resetwarnings()");
        const QString err = stringOf("captured_stderr()");
        exec("Native.answer = (True, 42)");
        QVERIFY(!handled);
        QCOMPARE(result, -5L);
        QVERIFY(!PyErr_Occurred());
        QVERIFY2(err.contains(printed), qPrintable(err));
    }

    void messageSinkAndMetaCallsNeverReachPython()
    {
        VnMessageUIWrapper* w = wrapperOf("sink");
        QVERIFY(w);
        vnutil::VnMessage* sinkBase = w;
        PyThreadState* saved = PyEval_SaveThread();
        QCOMPARE(sinkBase->typeName(), std::string("VnMessageUI"));
        QCOMPARE(sinkBase->getLocalized("%1-%2", "a", "b"), std::string("a-b"));
        sinkBase->log(vnutil::VnMessage::Info, "test", 1, "logged");
        QCOMPARE(w->property("objectName").toString(), QStringLiteral("VnMessageUI")); // a meta-call
        QVERIFY(w->qt_metacast("Sink"));
        PyEval_RestoreThread(saved);
        QCOMPARE(longOf("len(calls)"), 0L);
        QCOMPARE(w->history().size(), 1);
    }

    void metacastAnswersHostThenPythonClassNames()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        QCOMPARE(w->qt_metacast("VnMessageUI"), static_cast<void*>(w));
        QCOMPARE(w->qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(w)));
        QCOMPARE(w->qt_metacast("Everything"), static_cast<void*>(w));
        QCOMPARE(w->qt_metacast("NoSuchClass"), nullptr);
        QCOMPARE(w->qt_metacast(nullptr), nullptr);
        // qobject_cast goes by metaObject(), which Python answers for this class.
        QCOMPARE(qobject_cast<VnMessageUI*>(static_cast<QObject*>(w)), nullptr);
        VnMessageUIWrapper* plain = wrapperOf("plain");
        QCOMPARE(qobject_cast<VnMessageUI*>(static_cast<QObject*>(plain)), static_cast<VnMessageUI*>(plain));
    }

    void argumentsThatCannotBeBuiltCallNothing()
    {
        VnMessageUIWrapper* w = wrapperOf("everything");
        QVERIFY(w);
        dispatch::Site site{"VnMessageUI.heightForWidth"};
        int conversions = 0;
        int inheritedCalls = 0;
        exec("capture_stderr()");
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
                const QSize hint = w->sizeHint();
                if (hint != QSize(7, 8) && hint != w->::VnMessageUI::sizeHint())
                    ++wrong;
            }
        });
        PyEval_RestoreThread(saved);
        for (int i = 0; i < 300; ++i)
            exec("type(toggled).sizeHint = toggled_hint\ndel type(toggled).sizeHint");
        exec("type(toggled).sizeHint = toggled_hint");
        saved = PyEval_SaveThread();
        stop = true;
        caller.join();
        const QSize after = w->sizeHint();
        PyEval_RestoreThread(saved);
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(after, QSize(7, 8));
        exec("del toggled");
    }

    void cleanupTestCase()
    {
        exec("del everything, sink, plain, native");
        Py_DECREF(m_globals);
    }
};

QTEST_MAIN(TestDispatch)
#include "test_dispatch.moc"
