#include "vnmessageui_designer.h"

#include <QtCore/QtPlugin>

// Made by moc from the plugin class when it is built as a static plugin.
extern const QStaticPlugin qt_static_plugin_VnMessageUIDesignerPlugin();

void registerVnMessageUIDesignerWidget()
{
    static const bool registered = [] {
        // The icon's resource lives in this static library: the linker keeps
        // it only if named.
        Q_INIT_RESOURCE(vnmessageui_designer);
        qRegisterStaticPluginFunction(qt_static_plugin_VnMessageUIDesignerPlugin());
        return true;
    }();
    (void)registered;
}
