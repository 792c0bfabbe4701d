#include "vnmessageui_designer_plugin.h"

#include <QtGui/QIcon>

#include "VnMessageUI.h"

VnMessageUIDesignerPlugin::VnMessageUIDesignerPlugin(QObject* parent) : QObject(parent) {}

QString VnMessageUIDesignerPlugin::name() const
{
    return QStringLiteral("VnMessageUI");
}

QString VnMessageUIDesignerPlugin::group() const
{
    return QStringLiteral("Display Widgets");
}

QString VnMessageUIDesignerPlugin::toolTip() const
{
    return QStringLiteral("Message log");
}

QString VnMessageUIDesignerPlugin::whatsThis() const
{
    return QStringLiteral(
        "A message log: shows every message logged to it, with its level and source, "
        "and has a context menu to clear the log and save it to a file.");
}

QString VnMessageUIDesignerPlugin::includeFile() const
{
    return QStringLiteral("VnMessageUI.h");
}

QIcon VnMessageUIDesignerPlugin::icon() const
{
    return QIcon(QStringLiteral(":/vnmessageui-designer/vnmessageui.png"));
}

bool VnMessageUIDesignerPlugin::isContainer() const
{
    return false;
}

// What Designer drops into a form: the widget at a size that shows a few
// lines of log.
QString VnMessageUIDesignerPlugin::domXml() const
{
    return QStringLiteral(
        "<ui language=\"c++\">\n"
        " <widget class=\"VnMessageUI\" name=\"messages\">\n"
        "  <property name=\"geometry\">\n"
        "   <rect><x>0</x><y>0</y><width>400</width><height>200</height></rect>\n"
        "  </property>\n"
        " </widget>\n"
        "</ui>\n");
}

QWidget* VnMessageUIDesignerPlugin::createWidget(QWidget* parent)
{
    return new VnMessageUI(parent);
}

bool VnMessageUIDesignerPlugin::isInitialized() const
{
    return initialized_;
}

void VnMessageUIDesignerPlugin::initialize(QDesignerFormEditorInterface*)
{
    initialized_ = true;
}
