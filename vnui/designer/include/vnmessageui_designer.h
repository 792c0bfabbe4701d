// The Designer widget description of VnMessageUI, built into a program or
// module as a static Qt plugin.
#pragma once

namespace vnui {

// Makes QUiLoader and QFormBuilder objects made from now on in this process
// (and loaders told to rescan their plugins) know the class VnMessageUI, as
// the Designer plugin on QT_PLUGIN_PATH would. Safe to call more than once.
void registerVnMessageUIDesignerWidget();

} // namespace vnui
