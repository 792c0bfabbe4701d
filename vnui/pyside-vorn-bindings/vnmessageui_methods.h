// The methods (clearLog, saveLog, customMenu) and the field attributes
// (_theLog, _theClearAction) of the VnMessageUI type, as its method and getset tables take them.
#pragma once

#include <sbkpython.h>

// Ended by an all-zero entry.
extern PyMethodDef VnMessageUI_methods[];
extern PyGetSetDef VnMessageUI_getsets[];
