// Reading the runtime's published tables, for VnMessageUI itself and for the
// binding modules built on it: typed entries, a module's tables bound once,
// and the check that a QApplication exists before a widget is made.
#pragma once

#include <sbkpython.h>

#include <autodecref.h>
#include <basewrapper.h>
#include <sbkconverter.h>
#include <sbkmodule.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>

#include "vnmessageui_python.h"

namespace vnui {

// A table entry as the runtime's type record.
inline SbkObjectType* sbkType(PyTypeObject** table, int index)
{
    return reinterpret_cast<SbkObjectType*>(table[index]);
}

// Imports a binding module and keeps its type and converter tables. False,
// with an error pending, when it cannot be imported or is no binding module
// (sys.modules may hold anything under its name).
inline bool bindTables(const char* name, PyTypeObject**& types, SbkConverter**& converters)
{
    // Python's own import, not the runtime's: that one hands back whatever
    // sys.modules holds, the None of a blocked import too, and replaces the
    // import's own error with one of its own. This raises what Python raises
    // for the name ("import of X halted; None in sys.modules", "No module
    // named X", the module's own error).
    Shiboken::AutoDecRef module(PyImport_ImportModule(name));
    if (module.isNull())
        return false;
    types = Shiboken::Module::getTypes(module);
    converters = Shiboken::Module::getTypeConverters(module);
    if (!types || !converters) {
        PyErr_Format(PyExc_ImportError, "%s is not a loaded binding module", name);
        return false;
    }
    return true;
}

// False, with a RuntimeError "<function>(): <need>", when no QApplication
// exists: Qt aborts the process for a widget made without one.
inline bool requireApplication(const char* function, const char* need = "a QApplication must exist first")
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return true;
    PyErr_Format(PyExc_RuntimeError, "%s(): %s", function, need);
    return false;
}

// Whether the calling thread is the GUI thread (the QApplication's); true
// when there is no application.
inline bool inGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Widgets and what they hold (menus, actions, dialogs, text documents) are
// used from the GUI thread only: they are not thread-safe, that thread may
// delete them at any moment, and a call from another thread crashes or hangs
// there. False with a RuntimeError naming `member` (its dotted name) and the
// rule when the calling thread is another one.
inline bool requireGuiThread(const char* member)
{
    if (inGuiThread())
        return true;
    PyErr_Format(PyExc_RuntimeError,
                 "%s: must be called from the GUI thread (widgets are not thread-safe); from another "
                 "thread, hand the call over with a queued signal or QMetaObject.invokeMethod",
                 member);
    return false;
}

// One binding module's tables.
struct ModuleTables
{
    PyTypeObject** types = nullptr;
    SbkConverter** converters = nullptr;

    bool bind(const char* name) { return bindTables(name, types, converters); }
};

// The tables another binding module keeps: VnMessageUI's and those of
// PySide2's QtCore, QtGui and QtWidgets.
struct BoundTables
{
    ModuleTables vn, core, gui, widgets;

    // Imports the four modules; false with the import's error pending.
    bool bind()
    {
        return vn.bind("VnMessageUI") && core.bind("PySide2.QtCore") && gui.bind("PySide2.QtGui")
            && widgets.bind("PySide2.QtWidgets");
    }

    SbkObjectType* messageUIType() const { return sbkType(vn.types, SBK_VNMESSAGEUI_IDX); }
};

} // namespace vnui
