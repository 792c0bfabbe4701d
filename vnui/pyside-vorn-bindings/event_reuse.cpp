#include "event_reuse.h"

#include <autodecref.h>
#include <bindingmanager.h>

#include <QEvent>

namespace dispatch {

namespace {

// The runtime's private data of an object (SbkObjectPrivate, not installed),
// as Shiboken2 5.15 declares it. Only read and written after
// layoutMatches() has shown, through the runtime's public functions, that
// each field used is where this declaration puts it.
struct ObjectData
{
    void** cptr;
    unsigned int hasOwnership : 1;
    unsigned int containsCppWrapper : 1;
    unsigned int validCppObject : 1;
    unsigned int cppObjectCreated : 1;
    unsigned int isQAppSingleton : 1;
    void* parentInfo;
    void* referredObjects;
};

ObjectData* dataOf(SbkObject* object)
{
    return reinterpret_cast<ObjectData*>(object->d);
}

bool reuseOn = false;
SpareEvent* keptList = nullptr;

// What a fresh object of an event made for a call is, by the private data:
// one C++ object, not owned by Python, valid, not constructed from Python,
// no parent, children or kept references.
bool asMadeForCall(const ObjectData* data)
{
    return data->cptr && data->cptr[0] && !data->hasOwnership && !data->containsCppWrapper
        && data->validCppObject && !data->cppObjectCreated && !data->parentInfo && !data->referredObjects;
}

// Forgets the object's C++ object: out of the runtime's registry, invalid
// (what invalidation does), and pointing at nothing.
void detach(SbkObject* object)
{
    Shiboken::BindingManager::instance().releaseWrapper(object);
    dataOf(object)->cptr[0] = nullptr;
}

// Points the object at `cpp` and registers it, as newObject does for a new
// object made without ownership.
void attach(SbkObject* object, void* cpp)
{
    ObjectData* data = dataOf(object);
    data->cptr[0] = cpp;
    data->validCppObject = 1;
    Shiboken::BindingManager::instance().registerWrapper(object, cpp);
}

// Whether the private data, read as ObjectData, says what the public
// functions say about the same object.
bool agrees(SbkObject* object, PyTypeObject* type)
{
    const ObjectData* data = dataOf(object);
    return data->cptr && data->cptr[0] == Shiboken::Object::cppPointer(object, type)
        && bool(data->hasOwnership) == Shiboken::Object::hasOwnership(object)
        && bool(data->containsCppWrapper) == Shiboken::Object::hasCppWrapper(object)
        && bool(data->validCppObject) == Shiboken::Object::isValid(object, false)
        && bool(data->cppObjectCreated) == Shiboken::Object::wasCreatedByPython(object);
}

bool flagsAre(SbkObject* object, PyTypeObject* type, bool owned, bool cppWrapper, bool valid, bool created)
{
    const ObjectData* data = dataOf(object);
    return agrees(object, type) && bool(data->hasOwnership) == owned
        && bool(data->containsCppWrapper) == cppWrapper && bool(data->validCppObject) == valid
        && bool(data->cppObjectCreated) == created;
}

// Makes objects for C++ events of this check only and changes each field
// used, one at a time, through the runtime's public functions, comparing
// what ObjectData reads with what they answer; then runs detach() and
// attach() and asks the registry. Leaves the objects unowned, so their end
// deletes no C++ event.
bool layoutMatches(SbkObjectType* eventType)
{
    using namespace Shiboken::Object;
    auto* type = reinterpret_cast<PyTypeObject*>(eventType);
    QEvent first(QEvent::None), second(QEvent::None), third(QEvent::None);
    Shiboken::AutoDecRef firstObject(newObject(eventType, &first, false, true));
    Shiboken::AutoDecRef secondObject(newObject(eventType, &second, false, true));
    if (firstObject.isNull() || secondObject.isNull() || Py_TYPE(firstObject.object()) != type)
        return false;
    auto* a = reinterpret_cast<SbkObject*>(firstObject.object());
    auto* b = reinterpret_cast<SbkObject*>(secondObject.object());
    auto& registry = Shiboken::BindingManager::instance();

    if (!(flagsAre(a, type, false, false, true, false) && dataOf(a)->cptr[0] == &first && asMadeForCall(dataOf(a))))
        return false;
    setHasCppWrapper(a, true);
    const bool cppWrapperBit = flagsAre(a, type, false, true, true, false);
    setHasCppWrapper(a, false);
    setValidCpp(a, false);
    const bool validBit = flagsAre(a, type, false, false, false, false);
    setValidCpp(a, true);
    getOwnership(a);
    const bool ownedBit = flagsAre(a, type, true, false, true, false);
    // A parent takes the ownership away again (before any way out: an owned
    // object's end would delete its C++ event) and gives both a parentInfo.
    setParent(secondObject.object(), firstObject.object());
    const bool parents = dataOf(a)->parentInfo && dataOf(b)->parentInfo && flagsAre(a, type, false, false, true, false);
    removeParent(a, false);
    if (!(cppWrapperBit && validBit && ownedBit) || hasOwnership(a))
        return false;
    keepReference(a, "layout check", secondObject.object());
    const bool references = dataOf(a)->referredObjects && !dataOf(b)->referredObjects;
    keepReference(a, "layout check", Py_None);
    if (!(parents && references && flagsAre(a, type, false, false, true, false)))
        return false;

    // The C++ pointer's slot: empty it, and setCppPointer fills that slot.
    detach(a);
    if (registry.retrieveWrapper(&first) || !flagsAre(b, type, false, false, true, false))
        return false;
    if (!setCppPointer(a, type, &first)) {
        PyErr_Clear();
        return false;
    }
    const bool createdBit = flagsAre(a, type, false, false, false, true) && dataOf(a)->cptr[0] == &first;
    detach(a);
    attach(a, &third);
    const bool attached = registry.retrieveWrapper(&third) == a && isValid(a, false) && cppPointer(a, type) == &third
        && !hasOwnership(a);
    detach(a);
    return createdBit && attached && !registry.retrieveWrapper(&third) && !isValid(a, false)
        && registry.retrieveWrapper(&second) == b;
}

PyObject* releaseAtExit(PyObject*, PyObject*)
{
    SpareEvent::releaseAll();
    Py_RETURN_NONE;
}

PyMethodDef releaseAtExitDef = {"release_spare_events", releaseAtExit, METH_NOARGS, nullptr};

bool releasedAtExit()
{
    Shiboken::AutoDecRef atexit(PyImport_ImportModule("atexit"));
    Shiboken::AutoDecRef function(atexit.isNull() ? nullptr : PyCFunction_New(&releaseAtExitDef, nullptr));
    Shiboken::AutoDecRef done(function.isNull() ? nullptr
                                                : PyObject_CallMethod(atexit, "register", "O", function.object()));
    if (done.isNull()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

} // namespace

PyObject* SpareEvent::take(SbkObjectType* type, const void* cpp)
{
    PyObject* spare = m_object;
    if (!spare || Py_TYPE(spare) != reinterpret_cast<PyTypeObject*>(type))
        return nullptr;
    m_object = nullptr;
    attach(reinterpret_cast<SbkObject*>(spare), const_cast<void*>(cpp));
    PyObject_GC_Track(spare);
    return spare;
}

bool SpareEvent::keep(SbkObjectType* type, PyObject* made)
{
    if (!reuseOn || m_object || Py_REFCNT(made) != 1 || Py_TYPE(made) != reinterpret_cast<PyTypeObject*>(type))
        return false;
    auto* object = reinterpret_cast<SbkObject*>(made);
    if (object->ob_dict || object->weakreflist || !asMadeForCall(dataOf(object)))
        return false;
    detach(object);
    // Out of the collector's lists while kept: nothing can find it there.
    PyObject_GC_UnTrack(made);
    if (!m_listed) {
        m_next = keptList;
        keptList = this;
        m_listed = true;
    }
    m_object = made;
    return true;
}

void SpareEvent::releaseAll()
{
    reuseOn = false;
    for (SpareEvent* spare = keptList; spare; spare = spare->m_next) {
        // Its end unregisters nothing (it stands for no C++ object) and
        // deletes nothing (it is not owned).
        PyObject* object = spare->m_object;
        spare->m_object = nullptr;
        Py_XDECREF(object);
    }
}

bool prepareEventReuse(SbkObjectType* eventType)
{
    if (PyErr_Occurred())
        return false;
    const bool matches = layoutMatches(eventType);
    PyErr_Clear(); // a check that fails only turns the reuse off
    reuseOn = matches && releasedAtExit();
    return reuseOn;
}

} // namespace dispatch
