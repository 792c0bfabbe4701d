// The widget description built in as a static plugin, as the Python module
// registers it: registered once however often asked, found by QUiLoader with
// no plugin path at all, and stepping aside for another description of the
// same name.
#include <QtCore/QBuffer>
#include <QtCore/QPluginLoader>
#include <QtTest/QtTest>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <QtUiTools/QUiLoader>
#include <QtWidgets/QLabel>

#include <memory>

#include "VnMessageUI.h"
#include "vnmessageui_designer.h"

namespace {

// The static plugins' descriptions of widgets called name.
QList<QDesignerCustomWidgetInterface*> staticDescriptions(const QString& name)
{
    QList<QDesignerCustomWidgetInterface*> found;
    for (QObject* instance : QPluginLoader::staticInstances()) {
        if (auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance)) {
            for (QDesignerCustomWidgetInterface* widget : collection->customWidgets()) {
                if (widget->name() == name)
                    found << widget;
            }
        } else if (auto* widget = qobject_cast<QDesignerCustomWidgetInterface*>(instance)) {
            if (widget->name() == name)
                found << widget;
        }
    }
    return found;
}

const QByteArray form = R"(<ui version="4.0"><widget class="VnMessageUI" name="messages"/></ui>)";

std::unique_ptr<QWidget> loadForm()
{
    QUiLoader loader;
    loader.clearPluginPaths();
    QByteArray bytes = form;
    QBuffer buffer(&bytes);
    return std::unique_ptr<QWidget>(loader.load(&buffer));
}

}  // namespace

// Another static description of "VnMessageUI", as PySide2 makes one for a
// Python class of that name given to QUiLoader.registerCustomWidget.
class OtherDescription : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    QString name() const override { return QStringLiteral("VnMessageUI"); }
    QString group() const override { return {}; }
    QString toolTip() const override { return {}; }
    QString whatsThis() const override { return {}; }
    QString includeFile() const override { return {}; }
    QIcon icon() const override { return {}; }
    bool isContainer() const override { return false; }
    QWidget* createWidget(QWidget* parent) override { return new QLabel(QStringLiteral("other"), parent); }
};

extern const QStaticPlugin qt_static_plugin_OtherDescription();

class TestStaticRegistration : public QObject
{
    Q_OBJECT

private slots:
    void registersOneDescriptionOnce()
    {
        QVERIFY(staticDescriptions(QStringLiteral("VnMessageUI")).isEmpty());
        vnui::registerVnMessageUIDesignerWidget();
        vnui::registerVnMessageUIDesignerWidget();
        const auto found = staticDescriptions(QStringLiteral("VnMessageUI"));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0]->includeFile(), QStringLiteral("VnMessageUI.h"));
        // The icon's resource came along with the static library.
        QVERIFY(!found[0]->icon().isNull());
    }

    void loaderWithoutPluginPathsMakesTheHostWidget()
    {
        std::unique_ptr<QWidget> made = loadForm();
        QVERIFY(made);
        QVERIFY(qobject_cast<VnMessageUI*>(made.get()));
    }

    void stepsAsideForAnotherDescriptionOfTheName()
    {
        qRegisterStaticPluginFunction(qt_static_plugin_OtherDescription());
        const auto found = staticDescriptions(QStringLiteral("VnMessageUI"));
        QCOMPARE(found.size(), 1);
        QVERIFY(dynamic_cast<OtherDescription*>(found[0]));
        std::unique_ptr<QWidget> made = loadForm();
        QVERIFY(made);
        QVERIFY(qobject_cast<QLabel*>(made.get()));
    }
};

QTEST_MAIN(TestStaticRegistration)
#include "test_static_registration.moc"
