// Object identity: how the runtime maps VnMessageUI objects between C++ and
// Python, deletes owned ones, and finds them behind their Qt base pointers.
#include "vnmessageui_identity.h"

#include "vnmessageui_module.h"

#include <VnMessageUI.h>

#include <pyside.h>

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>
#include <QtGui/QPaintDevice>

#include <cstdint>
#include <set>

namespace {

// Distinct non-zero offsets of the Python-bound base sub-objects, then -1s.
int VnMessageUI_miOffsetArray[7] = {-1, -1, -1, -1, -1, -1, -1};

template <typename Base>
int baseOffset(const void* cppSelf)
{
    auto* self = reinterpret_cast<const ::VnMessageUI*>(cppSelf);
    return int(reinterpret_cast<std::uintptr_t>(static_cast<const Base*>(self))
               - reinterpret_cast<std::uintptr_t>(self));
}

} // namespace

PyObject* VnMessageUI_pointerToPython(const void* cppIn)
{
    // The Python object registered for the address (one more reference), or
    // a new one from PySide2's helper that does not own the widget, typed by
    // the widget's dynamic type name (the wrapper's name is registered too).
    // The helper also tags the widget so that its deletion from C++ detaches
    // a Python object made here: host-made widgets are not wrappers and have
    // no destructor of ours to do that.
    auto* widget = const_cast<::VnMessageUI*>(reinterpret_cast<const ::VnMessageUI*>(cppIn));
    if (SbkObject* known = Shiboken::BindingManager::instance().retrieveWrapper(widget)) {
        if (PyObject_TypeCheck(reinterpret_cast<PyObject*>(known), QtCoreTypes[SBK_QOBJECT_IDX])) {
            Py_INCREF(known);
            return reinterpret_cast<PyObject*>(known);
        }
        // A Python object that is no QObject at a live widget's address
        // outlived its C++ object, which C++ freed behind its back (an event
        // Qt deleted after delivering it, say), and the address was reused.
        // It is detached, not handed out as this widget.
        Shiboken::Object::invalidate(known);
    }
    return PySide::getWrapperForQObject(widget, VnMessageUIType());
}

PythonToCppFunc VnMessageUI_isPythonToCppPointerConvertible(PyObject* pyIn)
{
    if (pyIn == Py_None)
        return Shiboken::Conversions::nonePythonToCppNullPtr;
    auto* type = reinterpret_cast<PyTypeObject*>(VnMessageUIType());
    if (Py_TYPE(pyIn) == type || PyType_IsSubtype(Py_TYPE(pyIn), type))
        return VnMessageUI_pythonToCppPointer;
    return nullptr;
}

void VnMessageUI_pythonToCppPointer(PyObject* pyIn, void* cppOut)
{
    Shiboken::Conversions::pythonToCppPointer(VnMessageUIType(), pyIn, cppOut);
}

void VnMessageUI_deleteCppObject(void* cppSelf)
{
    auto* widget = reinterpret_cast<::VnMessageUI*>(cppSelf);
    // A widget is destroyed in its own (the GUI) thread. The runtime defers
    // the deletion of the class's own instances to the main thread itself;
    // it does not for Python subclasses, whose last reference may go in any
    // thread: their widget is handed to its thread's event loop (a deletion
    // that never runs if the widget is gone by then).
    if (widget && QThread::currentThread() != widget->thread()) {
        QMetaObject::invokeMethod(widget, [widget] { delete widget; }, Qt::QueuedConnection);
        return;
    }
    delete widget; // virtual: a wrapper goes whole
}

int* VnMessageUI_miOffsets(const void* cppSelf)
{
    if (VnMessageUI_miOffsetArray[0] != -1)
        return VnMessageUI_miOffsetArray;
    std::set<int> offsets;
    offsets.insert(baseOffset<QWidget>(cppSelf));
    offsets.insert(baseOffset<QObject>(cppSelf));
    offsets.insert(baseOffset<QPaintDevice>(cppSelf));
    offsets.erase(0);
    int i = 0;
    for (int offset : offsets)
        VnMessageUI_miOffsetArray[i++] = offset;
    return VnMessageUI_miOffsetArray;
}

void VnMessageUI_recordAllAddresses(SbkObject* pySelf)
{
    if (!pySelf || !Shiboken::Object::isValid(pySelf, false))
        return;
    void* cppSelf = Shiboken::Object::cppPointer(pySelf, reinterpret_cast<PyTypeObject*>(VnMessageUIType()));
    if (cppSelf)
        Shiboken::BindingManager::instance().registerWrapper(pySelf, cppSelf);
}

void* VnMessageUI_specialCast(void* cppSelf, SbkObjectType* target)
{
    // QWidget and QObject, the first base and its base, share the widget's
    // address; so does the class itself.
    auto* self = reinterpret_cast<::VnMessageUI*>(cppSelf);
    if (target == sbkType(QtGuiTypes, SBK_QPAINTDEVICE_IDX))
        return static_cast<QPaintDevice*>(self); // null stays null
    return cppSelf;
}

void* VnMessageUI_typeDiscovery(void* cppSelf, SbkObjectType* type)
{
    if (type == sbkType(QtCoreTypes, SBK_QOBJECT_IDX))
        return dynamic_cast<::VnMessageUI*>(reinterpret_cast<QObject*>(cppSelf));
    if (type == sbkType(QtGuiTypes, SBK_QPAINTDEVICE_IDX))
        return dynamic_cast<::VnMessageUI*>(reinterpret_cast<QPaintDevice*>(cppSelf));
    return nullptr;
}
