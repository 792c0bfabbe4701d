/*
 * Answers what Designer and the form loaders ask about one widget class with constant strings and
 * flags, and makes the real widget on request. The plugin file inherits these answers, while the
 * static registration holds them as a member. A loader matches a form's class attribute against
 * name() and then calls createWidget(), so name(), the class in domXml() and the type created have
 * to stay in step.
 */
#include "vnmessageui_designer_widget.h"

#include <QtGui/QIcon>

#include "VnMessageUI.h"

VnMessageUIDesignerWidget::VnMessageUIDesignerWidget(QObject* parent) : QObject(parent) {}

QString VnMessageUIDesignerWidget::name() const
{
    return QStringLiteral("VnMessageUI");
}

QString VnMessageUIDesignerWidget::group() const
{
    return QStringLiteral("Display Widgets");
}

QString VnMessageUIDesignerWidget::toolTip() const
{
    return QStringLiteral("Message log");
}

QString VnMessageUIDesignerWidget::whatsThis() const
{
    return QStringLiteral(
        "A message log: shows the messages logged to it, with their level and source, "
        "and has a context menu to clear the log and save it to a file. It keeps the newest "
        "maximumEntries entries (10,000 by default; 0 keeps all).");
}

QString VnMessageUIDesignerWidget::includeFile() const
{
    return QStringLiteral("VnMessageUI.h");
}

QIcon VnMessageUIDesignerWidget::icon() const
{
    // The path points into a compiled-in resource. In a static build the resource must be
    // initialised by name first, as registerVnMessageUIDesignerWidget() does, or the icon has no
    // image.
    return QIcon(QStringLiteral(":/vnmessageui-designer/vnmessageui.png"));
}

bool VnMessageUIDesignerWidget::isContainer() const
{
    return false;
}

// What Designer drops into a form: the widget at a size that shows a few
// lines of log.
QString VnMessageUIDesignerWidget::domXml() const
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

QWidget* VnMessageUIDesignerWidget::createWidget(QWidget* parent)
{
    return new VnMessageUI(parent);
}

bool VnMessageUIDesignerWidget::isInitialized() const
{
    return initialized_;
}

// The form editor argument is not used, so null is accepted; repeated calls change nothing.
void VnMessageUIDesignerWidget::initialize(QDesignerFormEditorInterface*)
{
    initialized_ = true;
}
