// Linked into the module's layout-mismatch variant with
// -Wl,--wrap=<wasCreatedByPython's symbol>: the runtime's answer is turned
// round, as a runtime whose object data is laid out otherwise would answer
// the module's check of that layout at import.
#include <sbkpython.h>

#include <basewrapper.h>

bool realWasCreatedByPython(SbkObject* object) __asm__("__real_" VNUI_CREATED_SYMBOL);
bool wasCreatedByPythonTurnedRound(SbkObject* object) __asm__("__wrap_" VNUI_CREATED_SYMBOL);

bool wasCreatedByPythonTurnedRound(SbkObject* object)
{
    return !realWasCreatedByPython(object);
}
