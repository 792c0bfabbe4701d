// Method descriptors for methods a type gets beside its method table.
#pragma once

#include <sbkpython.h>

namespace vnui {

// A descriptor that behaves as Python's own method descriptor for `def` on
// `owner` (bound on access from an instance, callable unbound from the
// class, __doc__ from the entry) and whose __signature__ comes from the
// owner's runtime signatures. The runtime's signature support finds the
// signatures of Python's own method descriptors only for the entries of the
// type's method table (and ends the process for any other), so entries
// installed beside that table use this. `def` must outlive the descriptor.
// A new reference, or null with an error pending.
PyObject* newMethodDescriptor(PyTypeObject* owner, PyMethodDef* def);

} // namespace vnui
