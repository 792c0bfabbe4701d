// The Designer plugin as Designer and QUiLoader meet it: loaded from its file
// by QPluginLoader, every answer of its interface, the widget it creates, and
// forms built from .ui files that name VnMessageUI.
#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QPluginLoader>
#include <QtCore/QPointer>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <QtUiTools/QUiLoader>
#include <QtWidgets/QAction>
#include <QtWidgets/QTextEdit>

#include <memory>

#include "VnMessageUI.h"

namespace {

// The build's plugin file, or the one named by VNUI_DESIGNER_PLUGIN (an
// installed copy).
QString pluginFile()
{
    // The first name is the environment variable, the second a macro the build supplies. The
    // fallback applies only when the variable is unset; one set to an empty value gives an empty
    // path.
    return qEnvironmentVariable("VNUI_DESIGNER_PLUGIN", QStringLiteral(VNUI_DESIGNER_PLUGIN));
}

// instance() loads the library if needed and gives null on failure, which the cast passes on, so
// callers check the result. The object belongs to the plugin library: nobody here deletes it, and
// loaders of the same file in this process share it.
QDesignerCustomWidgetInterface* pluginInterface(QPluginLoader& loader)
{
    return qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
}

// A loader that knows the build tree's plugin and no other.
std::unique_ptr<QUiLoader> buildTreeLoader()
{
    // A new loader starts with the application's default plugin paths. They are cleared first, so
    // that an installed copy of the plugin can't stand in for the one under test.
    auto loader = std::make_unique<QUiLoader>();
    loader->clearPluginPaths();
    // addPluginPath takes a directory to scan, so the file name is cut off.
    loader->addPluginPath(QFileInfo(pluginFile()).absolutePath());
    return loader;
}

}  // namespace

class TestDesignerPlugin : public QObject
{
    Q_OBJECT

private slots:
    void loadsAsACustomWidgetPlugin()
    {
        QPluginLoader loader(pluginFile());
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        QCOMPARE(QFileInfo(loader.fileName()).canonicalFilePath(), QFileInfo(pluginFile()).canonicalFilePath());
        // The IID is read from the metadata embedded in the file, which is what identifies the
        // plugin's interface before an instance is made.
        QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(),
                 QStringLiteral("org.qt-project.Qt.QDesignerCustomWidgetInterface"));
        QVERIFY(pluginInterface(loader));
    }

    void answersLikeADesignerWidget()
    {
        QPluginLoader loader(pluginFile());
        QDesignerCustomWidgetInterface* plugin = pluginInterface(loader);
        QVERIFY(plugin);
        QCOMPARE(plugin->name(), QStringLiteral("VnMessageUI"));
        QCOMPARE(plugin->includeFile(), QStringLiteral("VnMessageUI.h"));
        QCOMPARE(plugin->group(), QStringLiteral("Display Widgets"));
        QCOMPARE(plugin->toolTip(), QStringLiteral("Message log"));
        QVERIFY(plugin->whatsThis().contains(QStringLiteral("message log"), Qt::CaseInsensitive));
        QVERIFY(!plugin->isContainer());
        QVERIFY(!plugin->icon().isNull());
        // A QIcon made from a file name may be non-null even if the file can't be read; having a
        // size shows that an image was really found.
        QVERIFY(!plugin->icon().availableSizes().isEmpty());
        // This relies on no earlier slot having called initialize(), because the plugin's
        // instance, and so its flag, is shared across the whole process.
        QVERIFY(!plugin->isInitialized());
        plugin->initialize(nullptr);
        QVERIFY(plugin->isInitialized());
    }

    // The snippet Designer drops into a form: one VnMessageUI with a size.
    void domXmlIsOneWidgetWithADefaultSize()
    {
        QPluginLoader loader(pluginFile());
        QDesignerCustomWidgetInterface* plugin = pluginInterface(loader);
        QVERIFY(plugin);
        QXmlStreamReader xml(plugin->domXml());
        QStringList classes;
        int width = 0, height = 0;
        // readElementText() moves on to the element's end tag, so the loop resumes after it.
        // Malformed XML also ends the loop, which is why hasError() is checked afterwards. The
        // present snippet gives one class, width 400 and height 200.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("widget"))
                classes << xml.attributes().value(QLatin1String("class")).toString();
            else if (xml.name() == QLatin1String("width"))
                width = xml.readElementText().toInt();
            else if (xml.name() == QLatin1String("height"))
                height = xml.readElementText().toInt();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Comparing the whole list catches a second widget in the snippet as well as a wrong class
        // name.
        QCOMPARE(classes, QStringList{QStringLiteral("VnMessageUI")});
        QVERIFY(width > 0 && height > 0);

        // And a loader builds exactly that from it.
        auto uiLoader = buildTreeLoader();
        QByteArray bytes = plugin->domXml().toUtf8();
        // The buffer reads from bytes without copying it, so bytes has to outlive the load.
        QBuffer buffer(&bytes);
        std::unique_ptr<QWidget> made(uiLoader->load(&buffer));
        QVERIFY2(made, qPrintable(uiLoader->errorString()));
        QVERIFY(qobject_cast<VnMessageUI*>(made.get()));
        QCOMPARE(made->size(), QSize(width, height));
    }

    void createsTheHostWidget()
    {
        QPluginLoader loader(pluginFile());
        QDesignerCustomWidgetInterface* plugin = pluginInterface(loader);
        QVERIFY(plugin);
        QWidget parent;
        // The parent owns this widget, so the test must not delete it. QPointer only watches it
        // and turns null if it is destroyed.
        QPointer<QWidget> made = plugin->createWidget(&parent);
        auto* log = qobject_cast<VnMessageUI*>(made.data());
        QVERIFY(log);
        QCOMPARE(made->parentWidget(), &parent);
        QVERIFY(log->_theLog && log->_theClearAction);
        log->log(1, "test", 1, "hello");
        // Events are processed while waiting, so the check holds whether the entry reaches the
        // history at once or through the event loop, within five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(log->history().size(), 1, 5000);

        // Without a parent too; the caller owns it.
        std::unique_ptr<QWidget> orphan(plugin->createWidget(nullptr));
        QVERIFY(qobject_cast<VnMessageUI*>(orphan.get()));
        QVERIFY(!orphan->parent());
    }

    void uiLoaderBuildsAFormWithTheWidget()
    {
        auto loader = buildTreeLoader();
        // Checked before the form is loaded, so that a plugin that isn't found shows up here and
        // not as a missing child later.
        QVERIFY(loader->availableWidgets().contains(QStringLiteral("VnMessageUI")));
        QFile form(QStringLiteral(VNUI_TEST_FORM));
        QVERIFY(form.open(QIODevice::ReadOnly));
        std::unique_ptr<QWidget> window(loader->load(&form));
        QVERIFY2(window, qPrintable(loader->errorString()));

        auto* log = window->findChild<VnMessageUI*>(QStringLiteral("messages"));
        QVERIFY(log);
        QCOMPARE(log->parentWidget(), window.get());
        // These values differ from the snippet's 0, 0, 400, 200, so a match shows that the form's
        // own properties were applied to the custom widget.
        QCOMPARE(log->geometry(), QRect(10, 20, 300, 150));
        QCOMPARE(log->toolTip(), QStringLiteral("Messages of the run"));
        QVERIFY(!log->isEnabled());
        // The plain QWidget beside it stays one.
        QWidget* plain = window->findChild<QWidget*>(QStringLiteral("plain"));
        QVERIFY(plain);
        QVERIFY(!qobject_cast<VnMessageUI*>(plain));
    }

    void withoutThePluginTheLoaderFallsBackToQWidget()
    {
        // The reason the plugin exists: a loader that cannot find it makes a
        // plain QWidget of the same name.
        QUiLoader loader;
        // Static plugins are found even without paths, so this test needs a program that registers
        // no static description of the name.
        loader.clearPluginPaths();
        QVERIFY(!loader.availableWidgets().contains(QStringLiteral("VnMessageUI")));
        QFile form(QStringLiteral(VNUI_TEST_FORM));
        QVERIFY(form.open(QIODevice::ReadOnly));
        // Has to come before load(), which emits the warning. QtTest also fails the test if the
        // expected message never arrives, so the warning itself is tested.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unable to create a custom widget"));
        std::unique_ptr<QWidget> window(loader.load(&form));
        QVERIFY(window);
        QWidget* messages = window->findChild<QWidget*>(QStringLiteral("messages"));
        QVERIFY(messages);
        QVERIFY(!qobject_cast<VnMessageUI*>(messages));
    }
};

// Supplies the application object that widgets need, then runs the slots in the order they are
// declared.
QTEST_MAIN(TestDesignerPlugin)
#include "test_designer_plugin.moc"
