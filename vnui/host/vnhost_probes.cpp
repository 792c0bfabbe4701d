// vnhost probes: record what the host received from the binding.
#include "vnhost_common.h"

namespace vnhost {

PyMethodDef probesMethods[] = {
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
