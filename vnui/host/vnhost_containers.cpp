// vnhost functions that pass Qt containers through VnMessageUI's published converters.
#include "vnhost_common.h"

namespace vnhost {

PyMethodDef containerMethods[] = {
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
