// Every public header of VnMessageUI, included as a client module includes
// them: each stands on its own with the client target's usage requirements.
#include <vnmessageui_arguments.h>
#include <vnmessageui_tables.h>
#include <vnmessageui_python.h>
#include <VnMessageUI.h>
#include <vnutil/VnMessage.h>

// The headers' helpers stay in namespace vnui: a client's own global names
// of the same spelling do not clash with them.
[[maybe_unused]] static int sbkType, bindTables, requireApplication, requireGuiThread, inGuiThread, BoundTables;

static_assert(SBK_VnMessageUI_IDX_COUNT == 1 && SBK_VnMessageUI_CONVERTERS_IDX_COUNT == 4,
              "the published tables have one type and four container converters");
