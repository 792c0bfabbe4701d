// The Python type of VnMessageUI: its slots and flags, signatures and init slot.
#pragma once

#include <sbkpython.h>

namespace vnui {

// Introduces the type in `module` with its converter and identity hooks,
// into VnMessageUITypes; an error pending when that failed.
void initVnMessageUIClass(PyObject* module);

} // namespace vnui
