// The Qt Designer plugin file: the widget description, loaded from
// <plugins>/designer/ by Designer and by QUiLoader in C++ programs.
#include "vnmessageui_designer_widget.h"

class VnMessageUIDesignerPlugin final : public VnMessageUIDesignerWidget
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
};

#include "vnmessageui_designer_plugin.moc"
