// vnhost functions of the host application: its log, settings, actions, values.
#include "vnhost_common.h"

namespace vnhost {

PyMethodDef applicationMethods[] = {
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
