// The Python type of VnMessageUI and its registration with the runtime.
#include "vnmessageui_class.h"

#include "vnmessageui_additions.h"
#include "vnmessageui_identity.h"
#include "vnmessageui_methods.h"
#include "vnmessageui_module.h"
#include "vnmessageui_wrapper.h"

#include <vnmessageui_arguments.h>

#include <pyside.h>
#include <pysidesignal.h>
#include <signalmanager.h>
#include <signature.h>

#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>

#include <cstring>
#include <iterator>
#include <typeinfo>
#include <vector>

namespace {

int VnMessageUI_Init(PyObject* self, PyObject* args, PyObject* kwds);

// The wrapper's "no override" proof holds the object's class (a reference
// the collector must see) and reads the instance dict without the lock, so
// it is forgotten before the object lets go of its dict or ends.
int VnMessageUI_traverse(PyObject* self, visitproc visit, void* arg)
{
    if (const int visited = vnui::visitNoOverrideProof(self, visit, arg))
        return visited;
    return reinterpret_cast<PyTypeObject*>(SbkObject_TypeF())->tp_traverse(self, visit, arg);
}

int VnMessageUI_clear(PyObject* self)
{
    vnui::forgetNoOverrideProof(self);
    return reinterpret_cast<PyTypeObject*>(SbkObject_TypeF())->tp_clear(self);
}

void VnMessageUI_dealloc(PyObject* self)
{
    vnui::forgetNoOverrideProof(self);
    VnMessageUI_recordAllAddresses(reinterpret_cast<SbkObject*>(self));
    SbkDeallocWrapper(self);
}

// introduceWrapperType writes the base type into the first slot.
PyType_Slot VnMessageUI_slots[] = {
    {Py_tp_base, nullptr},
    {Py_tp_dealloc, reinterpret_cast<void*>(&VnMessageUI_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&VnMessageUI_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&VnMessageUI_clear)},
    {Py_tp_methods, reinterpret_cast<void*>(VnMessageUI_methods)},
    {Py_tp_getset, reinterpret_cast<void*>(VnMessageUI_getsets)},
    {Py_tp_init, reinterpret_cast<void*>(&VnMessageUI_Init)},
    {Py_tp_new, reinterpret_cast<void*>(&SbkObjectTpNew)},
    {0, nullptr}
};

// The leading "1:" tells the runtime how many dotted parts name the module.
PyType_Spec VnMessageUI_spec = {
    "1:VnMessageUI.VnMessageUI",
    sizeof(SbkObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    VnMessageUI_slots,
};

// Signatures in the runtime's notation: wrong-argument errors, __signature__
// and inspect.signature() are built from them.
const char* VnMessageUI_SignatureStrings[] = {
    "VnMessageUI.VnMessageUI(self,parent:PySide2.QtWidgets.QWidget=nullptr)",
    "VnMessageUI.VnMessageUI.clearLog(self)",
    "VnMessageUI.VnMessageUI.customMenu(self,pos:PySide2.QtCore.QPoint)",
    "VnMessageUI.VnMessageUI.saveLog(self)",
    nullptr
};

// The class's own signatures, then its additions' (the runtime keeps the
// array and reads it when a signature is first asked for).
const char** signatureStrings()
{
    static std::vector<const char*> all = [] {
        std::vector<const char*> strings(std::begin(VnMessageUI_SignatureStrings),
                                         std::end(VnMessageUI_SignatureStrings) - 1);
        for (const char* const* added = vnui::VnMessageUI_additionSignatures; *added; ++added)
            strings.push_back(*added);
        strings.push_back(nullptr);
        return strings;
    }();
    return all.data();
}

// Every Python subclass, as it is made, gets the function that gives the
// class's base offsets (the runtime copies it only when an object of the
// class is constructed; see VnMessageUI_recordAllAddresses).
void VnMessageUI_initSubType(SbkObjectType* type, PyObject* args, PyObject* kwds)
{
    Shiboken::ObjectType::copyMultipleInheritance(type, VnMessageUIType());
    PySide::initQObjectSubType(type, args, kwds);
}

} // namespace

void vnui::initVnMessageUIClass(PyObject* module)
{
    SbkObjectType* widgetType = sbkType(QtWidgetsTypes, SBK_QWIDGET_IDX);
    Shiboken::AutoDecRef bases(PyTuple_Pack(1, widgetType));

    // DeleteInMainThread: an owned widget whose last reference goes in another
    // thread is deleted in the main thread, as PySide2's QWidget is (the
    // deleter covers Python subclasses, which the runtime does not).
    SbkObjectType* type = Shiboken::ObjectType::introduceWrapperType(
        module, "VnMessageUI", "VnMessageUI*", &VnMessageUI_spec,
        &VnMessageUI_deleteCppObject, widgetType, bases, Shiboken::ObjectType::DeleteInMainThread);
    VnMessageUITypes[SBK_VNMESSAGEUI_IDX] = reinterpret_cast<PyTypeObject*>(type);
    if (!type)
        return;

    // Beside the type's own method table: the widget's additions to QWidget's API.
    if (!vnui::installVnMessageUIAdditions(reinterpret_cast<PyTypeObject*>(type)))
        return;
    InitSignatureStrings(reinterpret_cast<PyTypeObject*>(type), signatureStrings());

    SbkConverter* converter = Shiboken::Conversions::createConverter(
        type, VnMessageUI_pythonToCppPointer, VnMessageUI_isPythonToCppPointerConvertible,
        VnMessageUI_pointerToPython, nullptr);
    Shiboken::Conversions::registerConverterName(converter, "VnMessageUI");
    Shiboken::Conversions::registerConverterName(converter, "VnMessageUI*");
    Shiboken::Conversions::registerConverterName(converter, "VnMessageUI&");
    Shiboken::Conversions::registerConverterName(converter, typeid(::VnMessageUI).name());
    Shiboken::Conversions::registerConverterName(converter, typeid(::VnMessageUIWrapper).name());

    Shiboken::ObjectType::setMultipleInheritanceFunction(type, &VnMessageUI_miOffsets);
    Shiboken::ObjectType::setCastFunction(type, &VnMessageUI_specialCast);
    Shiboken::ObjectType::setTypeDiscoveryFunctionV2(type, &VnMessageUI_typeDiscovery);

    PySide::Signal::registerSignals(type, &::VnMessageUI::staticMetaObject);
    // Python subclasses get a meta-object of their own (their Signals, Slots
    // and Properties), built on the host's.
    PySide::initDynamicMetaObject(type, &::VnMessageUI::staticMetaObject, sizeof(VnMessageUIWrapper));
    Shiboken::ObjectType::setSubTypeInitHook(type, &VnMessageUI_initSubType);
}

// ---------------------------------------------------------------------------
// Construction from Python: VnMessageUI(parent: QWidget = None)

namespace {

void constructorWrongArguments(PyObject* args)
{
    Shiboken::setErrorAboutWrongArguments(args, "VnMessageUI.VnMessageUI.__init__", nullptr);
}

bool namesSignal(const QMetaObject* meta, const char* name)
{
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == name)
            return true;
    }
    return false;
}

// The host's bound on entries, taken before construction with the checks
// of setMaximumEntries rather than through the generic property path.
constexpr const char* boundKeyword = "maximumEntries";

// Keywords besides "parent" and the bound that name a Qt property or signal of the widget
// are applied as PySide2's own constructors apply them (a property is set, a
// signal connected); keywords that name neither are ignored, as they always
// were, since callers pass their **kwargs along. False with the error that
// applying one raised.
bool applyQtKeywords(PyObject* self, const QMetaObject* meta, PyObject* kwds)
{
    Shiboken::AutoDecRef named(PyDict_New());
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwds, &pos, &key, &value)) {
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
        if (!name) {
            PyErr_Clear();
            continue;
        }
        if (std::strcmp(name, "parent") != 0 && std::strcmp(name, boundKeyword) != 0
            && (meta->indexOfProperty(name) >= 0 || namesSignal(meta, name))
            && PyDict_SetItem(named, key, value) < 0)
            return false;
    }
    if (PyDict_Size(named) == 0 || PySide::fillQtProperties(self, meta, named))
        return true;
    // As PySide2's constructors report it: an AttributeError naming the
    // constructor, with the setter's or look-up's own message.
    vnui::FetchedError error;
    PyErr_Format(PyExc_AttributeError, "VnMessageUI.VnMessageUI.__init__(): %S",
                 error.value.isNull() ? Py_None : error.value.object());
    return false;
}

int VnMessageUI_Init(PyObject* self, PyObject* args, PyObject* kwds)
{
    SbkObjectType* type = VnMessageUIType();
    auto* sbkSelf = reinterpret_cast<SbkObject*>(self);
    auto* widgetType = sbkType(QtWidgetsTypes, SBK_QWIDGET_IDX);

    if (Py_TYPE(self) != reinterpret_cast<PyTypeObject*>(type))
        Shiboken::ObjectType::copyMultipleInheritance(reinterpret_cast<SbkObjectType*>(Py_TYPE(self)), type);
    if (Shiboken::Object::isUserType(self)
        && !Shiboken::ObjectType::canCallConstructor(Py_TYPE(self), reinterpret_cast<PyTypeObject*>(type)))
        return -1;

    if (!vnui::requireApplication("VnMessageUI.VnMessageUI", "a QApplication must exist before a widget is made")
        || !vnui::requireGuiThread("VnMessageUI.VnMessageUI"))
        return -1;

    PyObject* parentArg = nullptr;
    if (!PyArg_ParseTuple(args, "|O:VnMessageUI", &parentArg))
        return -1;

    // Before the parent is converted: the value's own conversion code could
    // delete a parent taken earlier.
    PyObject* boundArg = kwds ? PyDict_GetItemString(kwds, boundKeyword) : nullptr;
    int bound = 0;
    if (boundArg) {
        switch (vnui::entryBoundArgument(boundArg, "VnMessageUI.VnMessageUI()", boundKeyword, &bound)) {
        case vnui::BoundArgument::Converted:
            break;
        case vnui::BoundArgument::WrongType:
            PyErr_Format(PyExc_TypeError, "VnMessageUI.VnMessageUI(): %s must be an int, got %s", boundKeyword,
                         Py_TYPE(boundArg)->tp_name);
            return -1;
        case vnui::BoundArgument::Refused:
            return -1;
        }
    }

    QWidget* parent = nullptr;
    if (parentArg
        && !vnui::pointerArgument(parentArg, widgetType, true, &parent, [args] { constructorWrongArguments(args); }))
        return -1;
    if (kwds) {
        if (PyObject* keyword = PyDict_GetItemString(kwds, "parent")) {
            if (parentArg) {
                PyErr_SetString(PyExc_TypeError,
                                "VnMessageUI.VnMessageUI(): got multiple values for keyword argument 'parent'.");
                return -1;
            }
            // The runtime describes the call by the tuple it gets: with the
            // empty positional tuple it would match the signature and raise
            // a ValueError about "argument values" that names no argument.
            if (!vnui::pointerArgument(keyword, widgetType, true, &parent, [keyword] {
                    Shiboken::AutoDecRef rejected(PyTuple_Pack(1, keyword));
                    constructorWrongArguments(rejected);
                }))
                return -1;
        }
    }

    PyThreadState* saved = PyEval_SaveThread();
    auto* cptr = new VnMessageUIWrapper(parent);
    if (boundArg)
        cptr->setMaximumEntries(bound);
    PyEval_RestoreThread(saved);
    // Refused for an object whose __init__ already ran.
    if (!Shiboken::Object::setCppPointer(sbkSelf, reinterpret_cast<PyTypeObject*>(type), cptr)) {
        delete cptr;
        return -1;
    }
    Shiboken::Object::setValidCpp(sbkSelf, true);
    Shiboken::Object::setHasCppWrapper(sbkSelf, true);
    Shiboken::BindingManager::instance().registerWrapper(sbkSelf, cptr);
    // Binds the Signals declared by the Python class to this object.
    PySide::Signal::updateSourceObject(self);
    // The meta-object PySide2 built for the object's class (a Python
    // subclass's properties and signals are there too), not the virtual
    // metaObject(), which a subclass may override.
    if (kwds) {
        const QMetaObject* meta = PySide::SignalManager::retrieveMetaObject(self);
        if (!applyQtKeywords(self, meta ? meta : &::VnMessageUI::staticMetaObject, kwds))
            return -1;
    }
    return 1;
}

} // namespace
