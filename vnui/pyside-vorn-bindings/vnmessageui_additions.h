// What the host widget adds to QWidget's API beyond the class's own method
// and attribute tables (the bound on entries), bound as methods of the type
// so that nothing of the widget reaches Python through PySide2's generic
// meta-object path.
#pragma once

#include <sbkpython.h>

namespace vnui {

// The widget's additions as the type's method table takes them, ended by an
// all-zero entry, and their signatures in the runtime's notation (ended by a
// null), both in the same order.
extern PyMethodDef VnMessageUI_additions[];
extern const char* const VnMessageUI_additionSignatures[];

// Puts the additions into the ready type's dict. False with an error pending.
bool installVnMessageUIAdditions(PyTypeObject* type);

// How a value given for the bound on entries converts.
enum class BoundArgument {
    Converted, // *bound holds it
    WrongType, // neither an int (__index__) nor a float; nothing is pending:
               // the caller raises its own TypeError
    Refused,   // an error is pending: out of range, negative, or the value's own
};

// The bound given as `value`, taken as PySide2 takes an int argument: an int,
// a bool or anything with __index__, or a float truncated toward zero. Out of
// the range of a C int is an OverflowError, a negative bound a ValueError,
// both naming `function` and `parameter`.
BoundArgument entryBoundArgument(PyObject* value, const char* function, const char* parameter, int* bound);

} // namespace vnui
