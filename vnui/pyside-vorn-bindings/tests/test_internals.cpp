// C++ tests of the module's identity hooks, called directly.
#include <QtTest/QtTest>

#include <QtGui/QPaintDevice>

#include "vnmessageui_module.h"
#include "vnmessageui_wrapper.h"

class TestInternals : public QObject
{
    Q_OBJECT

private slots:
    void miOffsetsHoldThePaintDeviceOffsetOnly()
    {
        // A null pointer computes nothing and leaves the array unfilled.
        int* array = VnMessageUI_miOffsets(nullptr);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(array[i], -1);

        VnMessageUI ui;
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
        QCOMPARE(VnMessageUI_miOffsets(&other), array);
        QCOMPARE(array[0], paintDeviceOffset);
    }

    void deleteNullIsIgnored()
    {
        VnMessageUI_deleteCppObject(nullptr);
    }

    void unboundWrapperIsDeletedCleanly()
    {
        // Never bound to a Python object: the destructor finds none.
        Py_Initialize();
        auto* w = new VnMessageUIWrapper(nullptr);
        delete static_cast<QPaintDevice*>(w);
    }
};

QTEST_MAIN(TestInternals)
#include "test_internals.moc"
