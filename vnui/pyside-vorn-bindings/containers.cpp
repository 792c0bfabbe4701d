// Converters between Python lists/dicts and QList<QAction*>, QList<QVariant>,
// QList<QString>, QMap<QString,QVariant>.
#include "vnmessageui_module.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtWidgets/QAction>

namespace {
PyObject* notYetConverted()
{
    PyErr_SetString(PyExc_NotImplementedError, "VnMessageUI: container conversion not available yet");
    return nullptr;
}
} // namespace

PyObject* QListQActionPtr_toPython(const void*) { return notYetConverted(); }
void QListQActionPtr_fromPython(PyObject*, void*) {}
PythonToCppFunc QListQActionPtr_isConvertible(PyObject*) { return nullptr; }
PyObject* QListQVariant_toPython(const void*) { return notYetConverted(); }
void QListQVariant_fromPython(PyObject*, void*) {}
PythonToCppFunc QListQVariant_isConvertible(PyObject*) { return nullptr; }
PyObject* QListQString_toPython(const void*) { return notYetConverted(); }
void QListQString_fromPython(PyObject*, void*) {}
PythonToCppFunc QListQString_isConvertible(PyObject*) { return nullptr; }
PyObject* QMapQStringQVariant_toPython(const void*) { return notYetConverted(); }
void QMapQStringQVariant_fromPython(PyObject*, void*) {}
PythonToCppFunc QMapQStringQVariant_isConvertible(PyObject*) { return nullptr; }
