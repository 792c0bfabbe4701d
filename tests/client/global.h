// What the generator parses for the client module.
#include "logrouter.h"
