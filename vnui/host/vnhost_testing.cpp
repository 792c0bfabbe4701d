// vnhost functions that let tests observe the binding from the C++ side
// (interpreter lock, construction).
#include "vnhost_common.h"

namespace vnhost {

PyMethodDef testingMethods[] = {
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
