// The widget description built in as a static plugin, as the Python module
// registers it: registered once however often asked, and then found by
// QUiLoader with no plugin path at all.
#include <QtCore/QBuffer>
#include <QtCore/QPluginLoader>
#include <QtTest/QtTest>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <QtUiTools/QUiLoader>

#include <memory>

#include "VnMessageUI.h"
#include "vnmessageui_designer.h"

namespace {

QList<QDesignerCustomWidgetInterface*> staticWidgetDescriptions()
{
    QList<QDesignerCustomWidgetInterface*> found;
    for (QObject* instance : QPluginLoader::staticInstances()) {
        if (auto* widget = qobject_cast<QDesignerCustomWidgetInterface*>(instance))
            found << widget;
    }
    return found;
}

}  // namespace

class TestStaticRegistration : public QObject
{
    Q_OBJECT

private slots:
    void registersOneDescriptionOnce()
    {
        QVERIFY(staticWidgetDescriptions().isEmpty());
        registerVnMessageUIDesignerWidget();
        registerVnMessageUIDesignerWidget();
        const auto found = staticWidgetDescriptions();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0]->name(), QStringLiteral("VnMessageUI"));
        QCOMPARE(found[0]->includeFile(), QStringLiteral("VnMessageUI.h"));
        // The icon's resource came along with the static library.
        QVERIFY(!found[0]->icon().isNull());
    }

    void loaderWithoutPluginPathsFindsIt()
    {
        registerVnMessageUIDesignerWidget();
        QUiLoader loader;
        loader.clearPluginPaths();
        QVERIFY(loader.availableWidgets().contains(QStringLiteral("VnMessageUI")));
        QByteArray form = staticWidgetDescriptions().value(0)->domXml().toUtf8();
        QBuffer buffer(&form);
        std::unique_ptr<QWidget> made(loader.load(&buffer));
        QVERIFY2(made, qPrintable(loader.errorString()));
        QVERIFY(qobject_cast<VnMessageUI*>(made.get()));
    }
};

QTEST_MAIN(TestStaticRegistration)
#include "test_static_registration.moc"
