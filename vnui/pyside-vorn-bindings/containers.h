// The container converters (QList<QAction*>, QList<QVariant>,
// QList<QString>, QMap<QString,QVariant>) and the nesting check of values
// bound for PySide2's QVariant conversion.
#pragma once

#include <sbkpython.h>

namespace vnui {

// Creates the container converters, registers them under their container
// names and publishes them in VnMessageUITypeConverters.
void initContainerConverters();

// PySide2's conversion of a Python value to QVariant follows nested lists and
// dict values on the C stack without a limit, so a list or dict that contains
// itself, or nesting deeper than the interpreter's recursion limit (at most
// 10000), would overflow the stack. Anything reaching that conversion is
// walked first: false, with ValueError (it contains itself) or RecursionError
// (too deep) set, when it is such a value.
bool variantNestingAllowed(PyObject* value);

} // namespace vnui
