// A host that finalizes its interpreter while widgets made from Python live
// on in C++: Qt's calls into their overrides then get the inherited
// implementations, and their destruction touches no Python.
#include <QtTest/QtTest>

#include <QtWidgets/QTextEdit>

#include <sbkpython.h>

#include <string>

namespace {

// A Python subclass with overrides, handed to a parent that C++ owns.
const char* setUpCode = R"(
import sys
sys.argv = ["test_finalized"]
from PySide2 import QtCore, QtWidgets
import VnMessageUI, shiboken2

class Overriding(VnMessageUI.VnMessageUI):
    def event(self, event):
        return super().event(event)
    def customEvent(self, event):
        pass
    def sizeHint(self):
        return QtCore.QSize(5, 6)
    def metaObject(self):
        return super().metaObject()

parent = shiboken2.wrapInstance(PARENT, QtWidgets.QWidget)
child = Overriding(parent)
child.setParent(parent)  # C++ owns it from now on
child_address = shiboken2.getCppPointer(child)[0]
assert child.sizeHint() == QtCore.QSize(5, 6)
)";

} // namespace

class TestFinalized : public QObject
{
    Q_OBJECT

private slots:
    void overridesAfterTheInterpreterIsGone()
    {
        auto* parent = new QWidget;
        Py_Initialize();
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        std::string code = setUpCode;
        code.replace(code.find("PARENT"), 6, std::to_string(reinterpret_cast<quintptr>(parent)));
        PyObject* done = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (!done)
            PyErr_Print();
        QVERIFY(done);
        Py_DECREF(done);
        PyObject* address = PyDict_GetItemString(globals, "child_address");
        QVERIFY(address);
        auto* child = static_cast<QWidget*>(PyLong_AsVoidPtr(address));
        QCOMPARE(child->sizeHint(), QSize(5, 6));
        // No Python heightForWidth: from the second call on proven without
        // the lock, a proof that must end where finalization begins.
        const int height = child->heightForWidth(100);
        QCOMPARE(child->heightForWidth(100), height);
        Py_DECREF(globals);
        QCOMPARE(Py_FinalizeEx(), 0);

        QCOMPARE(child->heightForWidth(100), height);
        QVERIFY(child->sizeHint() != QSize(5, 6)); // the inherited one
        QEvent user(QEvent::User);
        QCoreApplication::sendEvent(child, &user);
        QCoreApplication::postEvent(child, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        QCOMPARE(QString(child->metaObject()->className()), QString("VnMessageUI"));
        QVERIFY(child->inherits("VnMessageUI"));
        QVERIFY(!child->inherits("Overriding"));
        QCOMPARE(child->findChildren<QTextEdit*>().size(), 1);
        child->resize(120, 80);
        delete parent; // and the child with it
    }
};

QTEST_MAIN(TestFinalized)
#include "test_finalized.moc"
