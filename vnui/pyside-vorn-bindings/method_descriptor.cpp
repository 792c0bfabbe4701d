// Method descriptors for methods a type gets beside its method table.
#include "method_descriptor.h"

#include <autodecref.h>

namespace vnui {

namespace {

struct MethodDescriptor
{
    PyObject_HEAD
    PyMethodDef* def;
    PyTypeObject* owner; // a strong reference
};

MethodDescriptor* descriptorOf(PyObject* self)
{
    return reinterpret_cast<MethodDescriptor*>(self);
}

void descriptorDealloc(PyObject* self)
{
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(descriptorOf(self)->owner);
    type->tp_free(self);
    Py_DECREF(type);
}

// As Python's method descriptors: from the class the descriptor itself, from
// an instance a built-in method bound to it.
PyObject* descriptorGet(PyObject* self, PyObject* obj, PyObject*)
{
    MethodDescriptor* descriptor = descriptorOf(self);
    if (!obj) {
        Py_INCREF(self);
        return self;
    }
    if (!PyObject_TypeCheck(obj, descriptor->owner)) {
        PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%s' objects doesn't apply to a '%s' object",
                     descriptor->def->ml_name, descriptor->owner->tp_name, Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    return PyCFunction_NewEx(descriptor->def, obj, nullptr);
}

// Called from the class: the first argument is the object.
PyObject* descriptorCall(PyObject* self, PyObject* args, PyObject* kwds)
{
    MethodDescriptor* descriptor = descriptorOf(self);
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_Format(PyExc_TypeError, "unbound method %s.%s() needs an argument", descriptor->owner->tp_name,
                     descriptor->def->ml_name);
        return nullptr;
    }
    Shiboken::AutoDecRef bound(descriptorGet(self, PyTuple_GET_ITEM(args, 0), nullptr));
    if (bound.isNull())
        return nullptr;
    Shiboken::AutoDecRef rest(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
    return rest.isNull() ? nullptr : PyObject_Call(bound, rest, kwds);
}

PyObject* descriptorRepr(PyObject* self)
{
    MethodDescriptor* descriptor = descriptorOf(self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", descriptor->def->ml_name,
                                descriptor->owner->tp_name);
}

PyObject* getName(PyObject* self, void*)
{
    return PyUnicode_FromString(descriptorOf(self)->def->ml_name);
}

PyObject* getQualname(PyObject* self, void*)
{
    MethodDescriptor* descriptor = descriptorOf(self);
    Shiboken::AutoDecRef owner(PyObject_GetAttrString(reinterpret_cast<PyObject*>(descriptor->owner),
                                                      "__qualname__"));
    return owner.isNull() ? nullptr : PyUnicode_FromFormat("%U.%s", owner.object(), descriptor->def->ml_name);
}

PyObject* getObjclass(PyObject* self, void*)
{
    auto* owner = reinterpret_cast<PyObject*>(descriptorOf(self)->owner);
    Py_INCREF(owner);
    return owner;
}

PyObject* getDoc(PyObject* self, void*)
{
    if (const char* doc = descriptorOf(self)->def->ml_doc)
        return PyUnicode_FromString(doc);
    Py_RETURN_NONE;
}

// The runtime's signature of the entry, as it gives the entries of the
// owner's method table: through a built-in function whose self is the type.
PyObject* getSignature(PyObject* self, void*)
{
    MethodDescriptor* descriptor = descriptorOf(self);
    Shiboken::AutoDecRef function(
        PyCFunction_NewEx(descriptor->def, reinterpret_cast<PyObject*>(descriptor->owner), nullptr));
    return function.isNull() ? nullptr : PyObject_GetAttrString(function, "__signature__");
}

PyObject* getTextSignature(PyObject*, void*)
{
    Py_RETURN_NONE;
}

PyGetSetDef descriptorGetsets[] = {
    {const_cast<char*>("__name__"), getName, nullptr, nullptr, nullptr},
    {const_cast<char*>("__qualname__"), getQualname, nullptr, nullptr, nullptr},
    {const_cast<char*>("__objclass__"), getObjclass, nullptr, nullptr, nullptr},
    {const_cast<char*>("__doc__"), getDoc, nullptr, nullptr, nullptr},
    {const_cast<char*>("__signature__"), getSignature, nullptr, nullptr, nullptr},
    {const_cast<char*>("__text_signature__"), getTextSignature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}
};

PyType_Slot descriptorSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&descriptorDealloc)},
    {Py_tp_descr_get, reinterpret_cast<void*>(&descriptorGet)},
    {Py_tp_call, reinterpret_cast<void*>(&descriptorCall)},
    {Py_tp_repr, reinterpret_cast<void*>(&descriptorRepr)},
    {Py_tp_getset, descriptorGetsets},
    {0, nullptr}
};

PyType_Spec descriptorSpec = {
    "VnMessageUI.method_descriptor",
    sizeof(MethodDescriptor),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    descriptorSlots,
};

PyTypeObject* descriptorType()
{
    // Made once, under the interpreter lock, and kept for the process.
    static PyTypeObject* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&descriptorSpec));
    return type;
}

} // namespace

PyObject* newMethodDescriptor(PyTypeObject* owner, PyMethodDef* def)
{
    PyTypeObject* type = descriptorType();
    if (!type)
        return nullptr;
    auto* descriptor = PyObject_New(MethodDescriptor, type);
    if (!descriptor)
        return nullptr;
    descriptor->def = def;
    Py_INCREF(owner);
    descriptor->owner = owner;
    return reinterpret_cast<PyObject*>(descriptor);
}

} // namespace vnui
