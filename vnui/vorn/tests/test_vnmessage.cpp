/*
 * Checks how vnutil::VnMessage fills numbered placeholders and formats level names and log lines.
 * Qt Test runs getLocalized once per row of getLocalized_data, matching the two by the _data
 * suffix; the slots share no state.
 */
#include <QtTest/QtTest>

#include <string>

#include "vnutil/VnMessage.h"

class TestVnMessage : public QObject
{
    Q_OBJECT

private slots:
    void getLocalized_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "no placeholders" << "no placeholders";
        QTest::newRow("first") << "%1!" << "one!";
        QTest::newRow("order") << "%2 %1" << "two one";
        // Two digits are read as one number: %10 gives "ten", not "one0", while the space in "%1
        // 0" keeps that 0 literal.
        QTest::newRow("tenth is not first+0") << "%10|%1 0" << "ten|one 0";
        QTest::newRow("ninth") << "%9" << "nine";
        QTest::newRow("percent") << "100%% %1" << "100% one";
        // Arguments count from 1, so %0 is kept verbatim, like a non-digit or a trailing percent
        // sign.
        QTest::newRow("unknown stays") << "%0 %x %" << "%0 %x %";
        QTest::newRow("repeat") << "%3%3" << "threethree";
        QTest::newRow("adjacent") << "%1%2" << "onetwo";
        QTest::newRow("empty") << "" << "";
    }

    void getLocalized()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        vnutil::VnMessage m;
        const std::string out = m.getLocalized(format.toStdString(), "one", "two", "three", "four",
                                               "five", "six", "seven", "eight", "nine", "ten");
        QCOMPARE(QString::fromStdString(out), expected);
    }

    void missingArgumentsAreEmpty()
    {
        vnutil::VnMessage m;
        // A valid number without an argument vanishes, unlike %0.
        QCOMPARE(QString::fromStdString(m.getLocalized("<%1|%5>", "a")), QString("<a|>"));
    }

    void typeNameAndLevels()
    {
        vnutil::VnMessage m;
        QCOMPARE(QString::fromStdString(m.typeName()), QString("vnutil::VnMessage"));
        QCOMPARE(QString::fromStdString(vnutil::VnMessage::levelName(0)), QString("debug"));
        QCOMPARE(QString::fromStdString(vnutil::VnMessage::levelName(3)), QString("error"));
        // Levels without a name fall back to their decimal digits.
        QCOMPARE(QString::fromStdString(vnutil::VnMessage::levelName(7)), QString("7"));
        QCOMPARE(QString::fromStdString(vnutil::VnMessage::formatLine(2, "src", 12, "hi")),
                 QString("[warning] src:12: hi"));
        // A null source drops the whole prefix, including line number 5.
        QCOMPARE(QString::fromStdString(vnutil::VnMessage::formatLine(1, nullptr, 5, "hi")),
                 QString("[info] hi"));
    }
};

// No application object is created, so slots cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestVnMessage)
#include "test_vnmessage.moc"
