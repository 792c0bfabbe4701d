// getOverride answers by fetching the attribute through PySide2's QObject
// attribute hook (a bound method made, checked for a signal or a property,
// dropped again) and then testing the result. For the shapes that matter
// the answer follows from the instance dict and the interpreter's own type
// look-up (_PyType_Lookup, whose per-type cache the interpreter keeps valid
// on every change to a class or its bases), so nothing here is remembered
// between calls. Every other shape is left to getOverride itself.
#include "override_lookup.h"

#include "override_decision.h"

namespace dispatch {

void recordAnswer(Site& site, const void* cppSelf, NoOverrideProof& proof, unsigned bit, const Override& found)
{
    PyObject* pySelf = reinterpret_cast<PyObject*>(Shiboken::BindingManager::instance().retrieveWrapper(cppSelf));
    const NoOverrideProof::Words before = NoOverrideProof::Words::read(pySelf);
    bool provable = false;
    Override again;
    if (!detail::decide(site, cppSelf, again, &provable) || !provable || again.callable() != found.callable()
        || again.self() != found.self())
        return;
    if (found)
        proof.recordOverride(before, bit, found.callable(), found.self() != nullptr);
    else
        proof.record(before, bit);
}

Override recordedOverride(const NoOverrideProof& proof, unsigned bit)
{
    // The object the record rests on is the one the look-up would ask, the
    // wrapper map's entry for the wrapper, without asking the map: it was
    // that entry when it was recorded (recordAnswer), an entry is replaced
    // only once the object it names is released (the runtime releases an
    // address only for the object it maps to), and every release of the
    // object forgets the record first: its end (dealloc, clear), the
    // wrapper's destruction (shiboken2.delete too), or the runtime's own end,
    // after finalization has switched records off.
    PyObject* pySelf = proof.recordedObject();
    if (!pySelf || Py_REFCNT(pySelf) == 0)
        return {};
    bool bound = false;
    PyObject* callable = proof.recordedOverride(pySelf, bit, &bound);
    if (!callable)
        return {};
    Py_INCREF(callable);
    if (bound)
        Py_INCREF(pySelf);
    return Override(callable, bound ? pySelf : nullptr);
}

Override findOverride(Site& site, const void* cppSelf, bool* provable)
{
    Override found;
    if (detail::decide(site, cppSelf, found, provable))
        return found;
    PyObject* answer = Shiboken::BindingManager::instance().getOverride(cppSelf, site.nameCache, site.name());
    // getOverride's attribute fetch can fail and leave its error pending (a
    // property or __getattr__ that raises, another class's method descriptor;
    // under a feature selection, a name it does not find). Then there is no
    // override, and the error must not surface in whatever Python code runs
    // next: "not there" passes silently, anything else is printed as the
    // error of a raising override is.
    if (PyErr_Occurred()) {
        Py_XDECREF(answer);
        if (PyErr_ExceptionMatches(PyExc_AttributeError))
            PyErr_Clear();
        else
            PyErr_Print();
        return {};
    }
    return Override(answer, nullptr);
}

} // namespace dispatch
