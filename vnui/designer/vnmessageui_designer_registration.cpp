#include "vnmessageui_designer.h"

#include <QtCore/QPluginLoader>
#include <QtCore/QtPlugin>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

#include "vnmessageui_designer_widget.h"

namespace {

// Whether a static plugin other than skip describes a widget called name:
// a class registered with PySide2's QUiLoader.registerCustomWidget is one.
bool describedElsewhere(const QObject* skip, const QString& name)
{
    for (QObject* instance : QPluginLoader::staticInstances()) {
        if (instance == skip)
            continue;
        if (auto* widget = qobject_cast<QDesignerCustomWidgetInterface*>(instance)) {
            if (widget->name() == name)
                return true;
        }
        if (auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance)) {
            for (QDesignerCustomWidgetInterface* widget : collection->customWidgets()) {
                if (widget->name() == name)
                    return true;
            }
        }
    }
    return false;
}

}  // namespace

// The description as a static plugin. Loaders keep the last description of
// a name they read, and the order of static plugins is the order of
// registration; so that a class the user registers under the same name wins
// whichever came first, this one steps aside for it.
class VnMessageUIDesignerWidgets final : public QObject, public QDesignerCustomWidgetCollectionInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    QList<QDesignerCustomWidgetInterface*> customWidgets() const override
    {
        if (describedElsewhere(this, description_.name()))
            return {};
        return {const_cast<VnMessageUIDesignerWidget*>(&description_)};
    }

private:
    VnMessageUIDesignerWidget description_;
};

// Made by moc from the class above, built as a static plugin.
extern const QStaticPlugin qt_static_plugin_VnMessageUIDesignerWidgets();

// The icon's resource comes in through a static library: the linker keeps it
// only if named. Named at global scope, where rcc defines its initializer
// (the macro declares it where it stands).
static void initDesignerResource()
{
    Q_INIT_RESOURCE(vnmessageui_designer);
}

void vnui::registerVnMessageUIDesignerWidget()
{
    static const bool registered = [] {
        initDesignerResource();
        qRegisterStaticPluginFunction(qt_static_plugin_VnMessageUIDesignerWidgets());
        return true;
    }();
    (void)registered;
}

#include "vnmessageui_designer_registration.moc"
