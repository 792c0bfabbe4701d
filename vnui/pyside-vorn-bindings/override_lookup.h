// The override look-up of the dispatch procedure: on every call, the answer
// the runtime's BindingManager::getOverride gives at that moment, found
// without its attribute fetch for the shapes that can be decided exactly.
#pragma once

#include "override_proof.h"

#include <sbkpython.h>

#include <utility>

namespace dispatch {

// One override's call site: its qualified name ("VnMessageUI.<name>", used
// in the result warning; the Python name follows the class prefix), its bit
// in the wrapper's "no override" proof (override_proof.h; -1: none), and the
// runtime's per-site cache of the interned Python name (plain, snake_case).
// Sites live at namespace scope, constant-initialised.
struct Site
{
    const char* qualifiedName;
    int proofBit = -1;
    PyObject* nameCache[2] = {nullptr, nullptr};

    const char* name() const { return qualifiedName + sizeof("VnMessageUI.") - 1; }
};

// What the look-up found, owned: nothing; a callable to call with the
// arguments as they are (what getOverride answered, or an entry of the
// instance dict); or a plain Python function with the object it is bound
// to, to be called with that object as its first argument, which is what
// calling the bound method would do.
class Override
{
public:
    Override() = default;
    Override(PyObject* callable, PyObject* self) : m_callable(callable), m_self(self) {}
    ~Override()
    {
        Py_XDECREF(m_self);
        Py_XDECREF(m_callable);
    }
    Override(Override&& other) noexcept : m_callable(other.m_callable), m_self(other.m_self)
    {
        other.m_callable = other.m_self = nullptr;
    }
    Override& operator=(Override&& other) noexcept
    {
        std::swap(m_callable, other.m_callable);
        std::swap(m_self, other.m_self);
        return *this;
    }

    explicit operator bool() const { return m_callable != nullptr; }
    PyObject* callable() const { return m_callable; }
    // The object to pass first, or null when the callable takes the arguments alone.
    PyObject* self() const { return m_self; }

private:
    PyObject* m_callable = nullptr;
    PyObject* m_self = nullptr;
};

// The Python override of `site` for the C++ object `cppSelf` (the whole
// wrapper object), exactly as getOverride would answer now; where getOverride
// would leave an error pending, none, with the error printed (an
// AttributeError cleared). Call with the interpreter lock held and no error
// pending. `provable`, when given, is set when the answer depends only on the
// words a NoOverrideProof records: "none" because the class hands on the
// binding's own method, or an override found from the class dicts and the
// instance dict alone.
Override findOverride(Site& site, const void* cppSelf, bool* provable = nullptr);

// After findOverride answered `found` (none, or an override), provably:
// records that answer for `bit` (a proof of "none", or the override) when a
// second look-up, made between two readings of the words, answers the same
// with the words unchanged (so that answer was made in the state they
// describe; tags are never handed out twice).
void recordAnswer(Site& site, const void* cppSelf, NoOverrideProof& proof, unsigned bit, const Override& found);

// Under the lock: the override recorded for `bit` while the words it rests
// on hold (the answer findOverride would give), or none.
Override recordedOverride(const NoOverrideProof& proof, unsigned bit);

} // namespace dispatch
