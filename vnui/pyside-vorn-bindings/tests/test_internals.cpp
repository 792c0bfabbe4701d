// C++ tests of the module's identity hooks and of the wrapper's destruction,
// called directly.
#include <QtTest/QtTest>

#include <QtGui/QPaintDevice>

#include "vnmessageui_identity.h"
#include "vnmessageui_module.h"
#include "vnmessageui_wrapper.h"

#include "linked_module.h"

namespace {

// Typed as void* so that QCOMPARE sees the same type on both sides when a look-up is expected to
// give null.
void* const noPointer = nullptr;

// Counts how often the whole object is destroyed.
class CountedWrapper : public VnMessageUIWrapper
{
public:
    // Shared by all instances, so the count outlives each object and can be read after the delete;
    // the test resets it for each row.
    static int destructions;
    CountedWrapper() : VnMessageUIWrapper(nullptr) {}
    // The increment sits in the most derived destructor, so it happens only when a delete through
    // a base pointer reaches the complete object.
    ~CountedWrapper() override { ++destructions; }
};
int CountedWrapper::destructions = 0;

enum class DeleteThrough { QObject, QWidget, VnMessageUI, QPaintDevice, VnMessage, Deleter };

} // namespace

// The data table stores its values in QVariant, which needs the enum known to the meta-type
// system; the macro has to stand at global scope.
Q_DECLARE_METATYPE(DeleteThrough)

class TestInternals : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in declaration order, and this one comes first because it needs the
    // process-wide array still unfilled.
    void miOffsetsHoldThePaintDeviceOffsetOnly()
    {
        // A null pointer computes nothing and leaves the array unfilled.
        int* array = VnMessageUI_miOffsets(nullptr);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(array[i], -1);

        VnMessageUI ui;
        // The cast to a second base moves the pointer, and the char* subtraction gives that move
        // in bytes: if the part before QPaintDevice takes 16 bytes, the result is 16.
        const int paintDeviceOffset = int(reinterpret_cast<char*>(static_cast<QPaintDevice*>(&ui))
                                          - reinterpret_cast<char*>(&ui));
        QVERIFY(paintDeviceOffset > 0);
        array = VnMessageUI_miOffsets(&ui);
        QCOMPARE(array[0], paintDeviceOffset);
        for (int i = 1; i < 7; ++i)
            QCOMPARE(array[i], -1);
        // The vnutil::VnMessage sub-object is never listed.
        const int messageOffset = int(reinterpret_cast<char*>(static_cast<vnutil::VnMessage*>(&ui))
                                      - reinterpret_cast<char*>(&ui));
        QVERIFY(messageOffset != array[0]);

        // Computed once: later calls return the same array unchanged.
        VnMessageUIWrapper other(nullptr);
        // Compares the addresses of the arrays, not their contents, and does so with an object of
        // another class, the wrapper.
        QCOMPARE(VnMessageUI_miOffsets(&other), array);
        QCOMPARE(array[0], paintDeviceOffset);
    }

    void deleteNullIsIgnored()
    {
        // There is nothing to compare: the test passes when the call returns.
        VnMessageUI_deleteCppObject(nullptr);
    }

    void unboundWrapperIsDeletedCleanly()
    {
        // Never bound to a Python object: the destructor finds none.
        Py_Initialize();
        auto* w = new VnMessageUIWrapper(nullptr);
        // Deleting through QPaintDevice starts from an address inside the object, so the virtual
        // destructor must first find its way back to the start.
        delete static_cast<QPaintDevice*>(w);
    }

    // Must run before anything registers a Python object (which fills the
    // offset array), so it comes after miOffsetsHoldThePaintDeviceOffsetOnly.
    void castMovesThePointerOnlyForThePaintDevice()
    {
        QVERIFY(vnui::linkedModuleReady());
        VnMessageUI ui;
        void* self = &ui;
        void* paintDevice = static_cast<QPaintDevice*>(&ui);
        QVERIFY(paintDevice != self);
        SbkObjectType* paintDeviceType = sbkType(QtGuiTypes, SBK_QPAINTDEVICE_IDX);
        QCOMPARE(VnMessageUI_specialCast(self, paintDeviceType), paintDevice);
        QCOMPARE(VnMessageUI_specialCast(self, sbkType(QtWidgetsTypes, SBK_QWIDGET_IDX)), self);
        QCOMPARE(VnMessageUI_specialCast(self, sbkType(QtCoreTypes, SBK_QOBJECT_IDX)), self);
        QCOMPARE(VnMessageUI_specialCast(self, VnMessageUIType()), self);
        QCOMPARE(VnMessageUI_specialCast(self, sbkType(QtWidgetsTypes, SBK_QLABEL_IDX)), self);
        QCOMPARE(VnMessageUI_specialCast(nullptr, paintDeviceType), noPointer);
    }

    void typeDiscoveryAnswersTheRootBasesOnly()
    {
        QVERIFY(vnui::linkedModuleReady());
        SbkObjectType* objectType = sbkType(QtCoreTypes, SBK_QOBJECT_IDX);
        SbkObjectType* paintDeviceType = sbkType(QtGuiTypes, SBK_QPAINTDEVICE_IDX);
        SbkObjectType* widgetType = sbkType(QtWidgetsTypes, SBK_QWIDGET_IDX);

        VnMessageUI ui;
        VnMessageUIWrapper wrapper(nullptr);
        for (VnMessageUI* widget : {&ui, static_cast<VnMessageUI*>(&wrapper)}) {
            void* self = widget;
            QCOMPARE(VnMessageUI_typeDiscovery(static_cast<QObject*>(widget), objectType), self);
            QCOMPARE(VnMessageUI_typeDiscovery(static_cast<QPaintDevice*>(widget), paintDeviceType), self);
            QCOMPARE(VnMessageUI_typeDiscovery(static_cast<QWidget*>(widget), widgetType), noPointer);
        }

        QWidget plain;
        QCOMPARE(VnMessageUI_typeDiscovery(static_cast<QObject*>(&plain), objectType), noPointer);
        QCOMPARE(VnMessageUI_typeDiscovery(static_cast<QPaintDevice*>(&plain), paintDeviceType), noPointer);
        QCOMPARE(VnMessageUI_typeDiscovery(nullptr, objectType), noPointer);
        QCOMPARE(VnMessageUI_typeDiscovery(nullptr, paintDeviceType), noPointer);
    }

    void wrapperDeletedThroughAnyBaseIsDestroyedOnce_data()
    {
        // The column name must match the variable named in QFETCH.
        QTest::addColumn<DeleteThrough>("base");
        QTest::newRow("QObject*") << DeleteThrough::QObject;
        QTest::newRow("QWidget*") << DeleteThrough::QWidget;
        QTest::newRow("VnMessageUI*") << DeleteThrough::VnMessageUI;
        QTest::newRow("QPaintDevice*") << DeleteThrough::QPaintDevice;
        QTest::newRow("vnutil::VnMessage*") << DeleteThrough::VnMessage;
        QTest::newRow("the class's C++ deleter") << DeleteThrough::Deleter;
    }

    void wrapperDeletedThroughAnyBaseIsDestroyedOnce()
    {
        QFETCH(DeleteThrough, base);
        QVERIFY(vnui::linkedModuleReady());
        CountedWrapper::destructions = 0;
        auto* widget = new CountedWrapper;
        int destroyedSignals = 0;
        QObject::connect(widget, &QObject::destroyed, [&destroyedSignals] { ++destroyedSignals; });
        switch (base) {
        case DeleteThrough::QObject:
            delete static_cast<QObject*>(widget);
            break;
        case DeleteThrough::QWidget:
            delete static_cast<QWidget*>(widget);
            break;
        case DeleteThrough::VnMessageUI:
            delete static_cast<VnMessageUI*>(widget);
            break;
        case DeleteThrough::QPaintDevice:
            delete static_cast<QPaintDevice*>(widget);
            break;
        case DeleteThrough::VnMessage:
            delete static_cast<vnutil::VnMessage*>(widget);
            break;
        case DeleteThrough::Deleter:
            VnMessageUI_deleteCppObject(static_cast<VnMessageUI*>(widget));
            break;
        }
        QCOMPARE(CountedWrapper::destructions, 1);
        QCOMPARE(destroyedSignals, 1);
    }
};

// The generated main creates the application object before any slot runs; QWidget cannot be
// constructed without it.
QTEST_MAIN(TestInternals)
#include "test_internals.moc"
