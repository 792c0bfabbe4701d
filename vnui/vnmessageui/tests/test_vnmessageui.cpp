#include <QtTest/QtTest>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "VnMessageUI.h"
#include "VnSavedLog.h"

namespace {

// Counts destructor runs of a VnMessageUI subclass.
struct CountedUI : VnMessageUI
{
    static int destroyed;
    ~CountedUI() override { ++destroyed; }
};
int CountedUI::destroyed = 0;

// What the field-release handler was told, in order (addresses only: the
// objects may be gone when they are compared).
struct Release
{
    quintptr widget;
    quintptr object;
    bool destroyed;
};
std::vector<Release> releases;
void recordRelease(VnMessageUI* widget, QObject* object, bool destroyed)
{
    releases.push_back({quintptr(widget), quintptr(object), destroyed});
}

// Exposes the widget's own signal bookkeeping.
struct InspectedUI : VnMessageUI
{
    int destroyedReceivers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

// Every member that uses a field.
void useFields(VnMessageUI& ui, const QString& savePath)
{
    ui.log(1, "t", 0, "after");
    ui.clearLog();
    ui.log(1, "t", 0, "saved");
    QVERIFY(ui.saveLogTo(savePath));
    ui.customMenu(QPoint(1, 1));
    for (QMenu* menu : ui.findChildren<QMenu*>())
        delete menu;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Accepts (with path) or cancels the next modal file dialog from the event
// loop. The path is typed into the name field rather than given to
// selectFile(), which leaves the name alone while that field has focus. A
// dialog that stays open is rejected, so saveLog() returns and the test fails.
void answerFileDialog(const QString& path)
{
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        const QFileInfo target(path);
        dialog->setDirectory(target.absolutePath());
        name->setText(target.fileName());
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection); // protected in QFileDialog
        if (dialog->isVisible()) {
            dialog->reject();
            QFAIL(qPrintable(QStringLiteral("the file dialog stayed open in %1 with name '%2'")
                                 .arg(dialog->directory().absolutePath(), name->text())));
        }
    });
}

// Logs `count` entries long enough to wrap in a narrow view, numbered from `first`.
void logWrapping(VnMessageUI& ui, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        ui.log(1, "t", 0, "entry " + std::to_string(i) + ": a line long enough to wrap when the view is narrow");
    QCoreApplication::processEvents();
}

// The text of the entry at the top of the view.
QString topEntry(QTextEdit* view)
{
    return view->cursorForPosition(QPoint(0, 0)).block().text();
}

// How far the view shows: the bottom of its last block against the bottom
// of the viewport, in document coordinates (the document's margin aside).
bool lastEntryInView(QTextEdit* view)
{
    QTextDocument* doc = view->document();
    const QRectF last = doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    const int top = view->verticalScrollBar()->value();
    return last.top() >= top && last.bottom() <= top + view->viewport()->height();
}

} // namespace

class TestVnMessageUI : public QObject
{
    Q_OBJECT

private slots:
    // Below the bound nothing is lost: every entry of every thread, in its order.
    void threadsArriveCompleteAndInOrder()
    {
        VnMessageUI ui;
        constexpr int threads = 16, perThread = 5000;
        ui.setMaximumEntries(threads * perThread + 101);
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(QThread::create([&ui, t] {
                for (int i = 0; i < perThread; ++i)
                    ui.log(1, "worker", t, std::to_string(t) + ":" + std::to_string(i));
            }));
            workers.back()->start();
        }
        // The GUI thread logs too, meanwhile: it must never block on the workers.
        for (int i = 0; i < 100; ++i)
            ui.log(0, "gui", 0, "gui " + std::to_string(i));
        for (auto& w : workers)
            QVERIFY(w->wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(ui.history().size(), threads * perThread + 100, 30000);

        std::vector<int> next(threads, 0);
        for (const QString& entry : ui.history()) {
            const QString text = entry.section(QStringLiteral(": "), 1);
            if (text.startsWith(QLatin1String("gui")))
                continue;
            const int t = text.section(':', 0, 0).toInt();
            const int i = text.section(':', 1, 1).toInt();
            QCOMPARE(i, next[t]);
            ++next[t];
        }
        for (int t = 0; t < threads; ++t)
            QCOMPARE(next[t], perThread);
    }

    void textIsEscaped()
    {
        VnMessageUI ui;
        QSignalSpy logged(&ui, &VnMessageUI::messageLogged);
        ui.log(2, "esc", 3, "<b>x</b> & y");
        QCOMPARE(logged.count(), 1); // recorded and announced at once, shown from the next turn on
        QCoreApplication::processEvents();
        const QString shown = ui._theLog->toPlainText();
        QVERIFY2(shown.contains("<b>x</b> & y"), qPrintable(shown));
        QVERIFY(shown.contains("[warning]"));
        QVERIFY(shown.contains("esc:3"));
        QCOMPARE(logged.at(0).at(0).toInt(), 2);
        QCOMPARE(logged.at(0).at(1).toString(), QString("<b>x</b> & y"));
    }

    void clearActionEmptiesTheLog()
    {
        VnMessageUI ui;
        QSignalSpy cleared(&ui, &VnMessageUI::logCleared);
        ui.log(1, "t", 0, "one");
        ui._theClearAction->trigger();
        QVERIFY(ui._theLog->toPlainText().isEmpty());
        QVERIFY(ui.history().isEmpty());
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(ui._theClearAction->text(), QString("Clear"));
    }

    void saveAccepted()
    {
        QTemporaryDir dir;
        VnMessageUI ui;
        ui.log(1, "t", 0, "first");
        ui.log(3, "t", 0, "second");
        QSignalSpy saved(&ui, &VnMessageUI::logSaved);
        const QString path = dir.filePath("log.txt");
        answerFileDialog(path);
        ui.saveLog();
        QCOMPARE(readFile(path), QByteArray("[info] t: first\n[error] t: second\n"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), path);
    }

    // A save writes what the view shows: entries with their own spacing, and
    // text put into the view directly.
    void saveWritesWhatTheViewShows()
    {
        QTemporaryDir dir;
        VnMessageUI ui;
        ui.log(1, "t", 0, "  indented\tand   spaced");
        ui.log(3, "", 0, "two\n  lines");
        QCoreApplication::processEvents(); // the entries reach the view
        ui._theLog->append("added to the view");
        ui._theLog->append("[looks like an entry]\nin two lines");
        const QString path = dir.filePath("log.txt");
        QVERIFY(ui.saveLogTo(path));
        QCOMPARE(readFile(path), QByteArray("[info] t:   indented\tand   spaced\n[error] two\\n  lines\n"
                                            "added to the view\n\\[looks like an entry]\nin two lines\n"));
        ui._theLog->clear();
        QVERIFY(ui.saveLogTo(path));
        QCOMPARE(readFile(path), QByteArray());
    }

    void saveCancelledWritesNothing()
    {
        QTemporaryDir dir;
        VnMessageUI ui;
        ui.log(1, "t", 0, "first");
        answerFileDialog(QString());
        ui.saveLog();
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void failedWriteKeepsOldFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only target") << "readonly";
        QTest::newRow("write fails midway (file size limit)") << "fsize";
        QTest::newRow("missing directory") << "nodir";
    }

    void failedWriteKeepsOldFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("old.txt");
        writeFile(path, "old content\n");
        VnMessageUI ui;
        for (int i = 0; i < 2000; ++i)
            ui.log(1, "t", 0, "entry " + std::to_string(i));

        rlimit oldLimit{};
        getrlimit(RLIMIT_FSIZE, &oldLimit);
        if (kind == "readonly") {
            if (geteuid() == 0)
                QSKIP("root may write read-only files");
            QFile::setPermissions(path, QFileDevice::ReadOwner);
        } else if (kind == "fsize") {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = oldLimit;
            small.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &small);
        } else {
            path = dir.filePath("missing/sub/log.txt");
        }
        QSignalSpy failed(&ui, &VnMessageUI::logSaveFailed);
        QSignalSpy saved(&ui, &VnMessageUI::logSaved);
        const bool ok = ui.saveLogTo(path);
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        QCOMPARE(saved.count(), 0);

        QVERIFY(!ok);
        if (kind != "nodir")
            QCOMPARE(readFile(dir.filePath("old.txt")), QByteArray("old content\n"));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), path);
        QVERIFY(!failed.at(0).at(1).toString().isEmpty());
        const QString last = ui.history().last();
        QVERIFY2(last.startsWith("[error]"), qPrintable(last));
        QVERIFY(last.endsWith(failed.at(0).at(1).toString()));
        QVERIFY2(last.contains(path), qPrintable(last));
        QVERIFY(last.section(path + ": ", 1).size() > 0); // the reason follows the path
    }

    void menuPopsUpWithoutBlocking()
    {
        VnMessageUI ui;
        ui.resize(200, 100);
        ui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui));
        ui.customMenu(QPoint(5, 5)); // returns at once: popup(), not exec()
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0), ui._theClearAction);
        QCOMPARE(actions.at(1), ui.saveAction());
        QCOMPARE(actions.at(1)->text(), QString("Save log…"));
        QCOMPARE(menu->pos(), ui.mapToGlobal(QPoint(5, 5)));
        QPointer<QMenu> guard(menu);
        menu->close();
        QTRY_VERIFY(guard.isNull()); // deleted on close
    }

    void nullAndReplacedFields()
    {
        VnMessageUI ui;
        ui.show();
        QTextEdit* original = ui._theLog;
        ui._theLog = nullptr;
        ui._theClearAction = nullptr;
        ui.log(1, "t", 0, "not shown");
        ui.clearLog();
        ui.customMenu(QPoint(1, 1));
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QCOMPARE(qobject_cast<QMenu*>(QApplication::activePopupWidget())->actions().size(), 1);
        QApplication::activePopupWidget()->close();
        QTemporaryDir dir;
        ui.log(1, "t", 0, "recorded");
        QVERIFY(ui.saveLogTo(dir.filePath("x.txt"))); // no view: the recorded entries
        QCOMPARE(readFile(dir.filePath("x.txt")), QByteArray("[info] t: recorded\n"));

        QTextEdit replacement;
        ui._theLog = &replacement;
        ui.log(1, "t", 0, "to replacement");
        QCoreApplication::processEvents();
        QVERIFY(replacement.toPlainText().contains("to replacement"));
        QVERIFY(!original->toPlainText().contains("to replacement"));
        ui.clearLog();
        QVERIFY(replacement.toPlainText().isEmpty());
        ui._theLog = original;
    }

    // The newest maximumEntries entries are kept: in history(), in the view
    // (one block each) and in a save; a smaller bound trims at once, 0 keeps all.
    void boundKeepsTheNewestEntries()
    {
        VnMessageUI ui;
        QCOMPARE(ui.maximumEntries(), VnMessageUI::defaultMaximumEntries);
        QVERIFY(ui.setProperty("maximumEntries", 5)); // as Designer and Python set it
        for (int i = 0; i < 12; ++i)
            ui.log(1, "t", 0, "entry " + std::to_string(i));
        QCoreApplication::processEvents();
        QStringList expected;
        for (int i = 7; i < 12; ++i)
            expected << QStringLiteral("[info] t: entry %1").arg(i);
        QCOMPARE(QStringList(ui.history()), expected);
        QCOMPARE(ui._theLog->toPlainText(), expected.join('\n'));
        QCOMPARE(ui._theLog->document()->blockCount(), 5);
        QTemporaryDir dir;
        QVERIFY(ui.saveLogTo(dir.filePath("log.txt")));
        QCOMPARE(QString::fromUtf8(readFile(dir.filePath("log.txt"))), expected.join('\n') + '\n');

        ui.setMaximumEntries(2);
        QCOMPARE(ui.property("maximumEntries").toInt(), 2);
        QCOMPARE(QStringList(ui.history()), expected.mid(3));
        QCOMPARE(ui._theLog->toPlainText(), expected.mid(3).join('\n'));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("negative"));
        ui.setMaximumEntries(-1);
        QCOMPARE(ui.maximumEntries(), 2);

        ui.setMaximumEntries(0);
        constexpr int many = 3 * VnMessageUI::defaultMaximumEntries;
        for (int i = 0; i < many; ++i)
            ui.log(0, "t", 0, "x");
        QCOMPARE(ui.history().size(), many + 2);
        QTRY_COMPARE_WITH_TIMEOUT(ui._theLog->document()->blockCount(), many + 2, 60000);
        QCOMPARE(ui.droppedEntries(), 0);
    }

    // A producer that outruns the widget's thread by more than the bound: the
    // oldest waiting entries are dropped and counted, and a notice leads the batch.
    void floodBeyondTheBoundIsCountedAndShown()
    {
        VnMessageUI ui;
        ui.setMaximumEntries(10);
        QSignalSpy logged(&ui, &VnMessageUI::messageLogged);
        std::thread([&ui] {
            for (int i = 0; i < 25; ++i)
                ui.log(1, "w", 0, std::to_string(i));
        }).join();
        QCOMPARE(ui.droppedEntries(), 16); // 9 wait, one less than the bound
        QVERIFY(ui.history().isEmpty());   // none reached the widget's thread yet
        QCoreApplication::processEvents();
        QStringList expected{QStringLiteral("[warning] VnMessageUI: … 16 entries dropped")};
        for (int i = 16; i < 25; ++i)
            expected << QStringLiteral("[info] w: %1").arg(i);
        QCOMPARE(QStringList(ui.history()), expected);
        QCOMPARE(logged.count(), 10);
        QCOMPARE(logged.at(0).at(1).toString(), QStringLiteral("… 16 entries dropped"));
        QCOMPARE(ui._theLog->toPlainText(), expected.join('\n'));
    }

    // Entries from another thread wait as the bytes of their lines; the widget's
    // thread makes them into what it keeps. They come out as the same entries
    // logged on the widget's thread: sources that change from entry to entry,
    // none or empty, non-ASCII heads and texts, line breaks, NULs, bytes that
    // are no UTF-8.
    void queuedEntriesMatchThoseLoggedHere()
    {
        struct Entry
        {
            unsigned int level;
            const char* source;
            int line;
            std::string text;
        };
        const std::vector<Entry> entries{
            {1, "src", 0, "plain"},
            {1, "src", 4, "same source, a line"},
            {2, "quelle-\xc3\xbc", 7, "\xc3\xbcnicode \xe2\x82\xac"},
            {3, nullptr, 5, "no source"},
            {0, "", 0, "empty source"},
            {1, "src", -3, "a\r\nb\nc\rd\xe2\x80\xa9" "e"},
            {1, "src", 0, std::string("nul\0inside", 10)},
            {2, "bad\xff", 1, "\xc3 cut \xff\xfe"},
            {1, "frame", 0, "\xef\xb7\x90markers\xef\xb7\x91"},
            {1, "src", 0, ""},
        };
        VnMessageUI here, queued;
        QSignalSpy hereLogged(&here, &VnMessageUI::messageLogged);
        QSignalSpy queuedLogged(&queued, &VnMessageUI::messageLogged);
        for (const Entry& e : entries)
            here.log(e.level, e.source, e.line, e.text);
        std::thread([&] {
            for (const Entry& e : entries)
                queued.log(e.level, e.source, e.line, e.text);
        }).join();
        QVERIFY(queued.history().isEmpty()); // waiting for the widget's thread
        QCoreApplication::processEvents();
        QCOMPARE(queued.history().size(), int(entries.size()));
        QCOMPARE(queued.history(), here.history());
        QCOMPARE(queuedLogged.count(), hereLogged.count());
        for (int i = 0; i < hereLogged.count(); ++i) {
            const Entry& e = entries[std::size_t(i)];
            // The line decodes as a whole, the text as itself alone.
            QCOMPARE(here.history().at(i),
                     QString::fromStdString(vnutil::VnMessage::formatLine(e.level, e.source, e.line, e.text)));
            QCOMPARE(hereLogged.at(i).at(1).toString(), QString::fromStdString(e.text));
            QCOMPARE(queuedLogged.at(i), hereLogged.at(i));
        }
        QCOMPARE(queued._theLog->toPlainText(), here._theLog->toPlainText());
        QTemporaryDir dir;
        QVERIFY(here.saveLogTo(dir.filePath("here.txt")));
        QVERIFY(queued.saveLogTo(dir.filePath("queued.txt")));
        QCOMPARE(readFile(dir.filePath("queued.txt")), readFile(dir.filePath("here.txt")));
    }

    // A long flood while the widget's thread is away: the queue keeps the
    // newest entries, in order, each with its own source, however many go;
    // a smaller bound and a clear apply to what waits, and the queue works on.
    void floodKeepsTheNewestWaitingEntries()
    {
        VnMessageUI ui;
        ui.setMaximumEntries(200);
        const auto flood = [&ui](int from, int to) {
            std::thread([&ui, from, to] {
                for (int i = from; i < to; ++i)
                    ui.log(1, i % 3 ? "odd" : "three", 0, std::to_string(i));
            }).join();
        };
        const auto entry = [](int i) { return QStringLiteral("[info] %1: %2").arg(i % 3 ? "odd" : "three").arg(i); };
        flood(0, 5000);
        QCOMPARE(ui.droppedEntries(), 5000 - 199);
        QCoreApplication::processEvents();
        QStringList expected{QStringLiteral("[warning] VnMessageUI: … 4801 entries dropped")};
        for (int i = 5000 - 199; i < 5000; ++i)
            expected << entry(i);
        QCOMPARE(QStringList(ui.history()), expected);

        flood(5000, 5150);
        ui.setMaximumEntries(50); // 49 wait; those it removes are not counted as dropped
        QCoreApplication::processEvents();
        expected = QStringList{entry(4999)};
        for (int i = 5150 - 49; i < 5150; ++i)
            expected << entry(i);
        QCOMPARE(QStringList(ui.history()), expected);
        QCOMPARE(ui.droppedEntries(), 4801);

        flood(5150, 5160);
        ui.clearLog();
        QCoreApplication::processEvents();
        QVERIFY(ui.history().isEmpty());
        flood(5160, 5162);
        QCoreApplication::processEvents();
        QCOMPARE(QStringList(ui.history()), (QStringList{entry(5160), entry(5161)}));
        QCOMPARE(ui._theLog->toPlainText(), ui.history().join('\n'));
    }

    // Every entry of a save reads back into its level, source, line and text,
    // line breaks, backslashes and colons included; text put into the view
    // by other means reads back as text. The view shows "\r\n" as one break.
    void savedLogReadsBackIntoItsEntries()
    {
        struct Case
        {
            unsigned int level;
            QString source;
            int line;
            QString text;
        };
        const std::vector<Case> cases = {
            {1, "script", 0, "plain"},
            {3, "script", 12, "two\nlines"},
            {2, "win", 0, "crlf\r\nline\rcr\n"},
            {0, "", 0, "no source: a colon, a \\ backslash, \\n not a break"},
            {7, "odd:source\\", 3, QString::fromUtf8("level seven, \t tab, \x01 control, \u2028 separator")},
            {1, "s", 0, "[info] looks: like an entry\n[error] x: y"},
            {1, "s", 0, ""},
            {1, QString::fromUtf8("sé"), 0, QString::fromUtf8("ünïcode \u00e9 \u2029 paragraph")},
        };
        VnMessageUI ui;
        for (const Case& c : cases)
            ui.log(c.level, c.source.toUtf8().constData(), c.line, c.text.toStdString());
        QCoreApplication::processEvents();
        QCOMPARE(ui._theLog->document()->blockCount(), int(cases.size()));
        QCOMPARE(ui._theLog->document()->findBlockByNumber(2).text(),
                 QString("[warning] win: crlf") + QChar(QChar::LineSeparator) + "line" + QChar(QChar::LineSeparator)
                     + "cr" + QChar(QChar::LineSeparator));
        ui._theLog->append("[text] put into the view by hand");

        QTemporaryDir dir;
        QVERIFY(ui.saveLogTo(dir.filePath("log.txt")));
        const QByteArray saved = readFile(dir.filePath("log.txt"));
        QVERIFY(saved.endsWith('\n'));
        const QStringList lines = QString::fromUtf8(saved.chopped(1)).split('\n');
        QCOMPARE(lines.size(), int(cases.size()) + 1);
        QCOMPARE(lines.at(0), ui.history().at(0)); // plain entries are saved as history() shows them
        for (std::size_t i = 0; i < cases.size(); ++i) {
            VnSavedEntry read;
            QVERIFY2(VnSavedEntry::parse(lines.at(int(i)), &read), qPrintable(lines.at(int(i))));
            QVERIFY(read.isEntry);
            QCOMPARE(read.level, cases[i].level);
            QCOMPARE(read.source, cases[i].source);
            QCOMPARE(read.line, cases[i].line);
            QCOMPARE(read.text, cases[i].text);
        }
        VnSavedEntry text;
        QVERIFY(VnSavedEntry::parse(lines.last(), &text));
        QVERIFY(!text.isEntry);
        QCOMPARE(text.text, QString("[text] put into the view by hand"));
        for (const char* bad : {"[nolevel] x", "[info]x", "[info] a\\q", "[info] s:12x: t", "[info] a\\x4"}) {
            VnSavedEntry out;
            QVERIFY2(!VnSavedEntry::parse(QString::fromLatin1(bad), &out), bad);
        }
    }

    // A view replaced by code that its own signals run, in the middle of a
    // large batch: the rest of the batch goes to the new view, none twice.
    void viewReplacedDuringABatchGetsTheRest()
    {
        VnMessageUI ui;
        QTextEdit* original = ui._theLog;
        QTextEdit other;
        QObject::connect(original, &QTextEdit::textChanged, &other, [&] { ui._theLog = &other; });
        std::thread([&ui] {
            for (int i = 0; i < 3000; ++i)
                ui.log(1, "t", 0, std::to_string(i));
        }).join();
        QTRY_VERIFY(other.toPlainText().endsWith("[info] t: 2999"));
        const QStringList shown = original->toPlainText().split('\n') + other.toPlainText().split('\n');
        QCOMPARE(shown.size(), 3000);
        for (int i = 0; i < 3000; ++i)
            QCOMPARE(shown.at(i), QStringLiteral("[info] t: %1").arg(i));
        ui._theLog = original;
    }

    // A batch from another thread, on top of what the view shows already:
    // the view ends holding the newest of the kept entries, in order, as
    // many as the bound less the slack it trims by (a tenth of a bound of
    // a thousand or more), however much of the view the batch pushes out.
    void theViewKeepsTheNewestOfTheBoundAfterABatch_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("batch");
        QTest::newRow("into an empty view, beyond the bound") << 100 << 0 << 250;
        QTest::newRow("within the bound") << 100 << 60 << 30;
        QTest::newRow("pushing part of the view out") << 100 << 60 << 50;
        QTest::newRow("pushing all of the view out") << 100 << 100 << 1000;
        QTest::newRow("exactly the bound") << 100 << 100 << 100;
        QTest::newRow("with slack, part of the view") << 2000 << 2000 << 150;
        QTest::newRow("with slack, all of the view") << 2000 << 1500 << 3000;
    }

    void theViewKeepsTheNewestOfTheBoundAfterABatch()
    {
        QFETCH(int, bound);
        QFETCH(int, before);
        QFETCH(int, batch);
        VnMessageUI ui;
        ui.setMaximumEntries(bound);
        for (int i = 0; i < before; ++i)
            ui.log(1, "t", 0, "before " + std::to_string(i));
        QCoreApplication::processEvents();
        const std::shared_ptr<VnLogSink> sink = ui.sink();
        std::thread([sink, batch] {
            for (int i = 0; i < batch; ++i)
                sink->log(1, "t", 0, "batch " + std::to_string(i));
        }).join();
        const QString last = QStringLiteral("[info] t: batch %1").arg(batch - 1);
        QTextDocument* doc = ui._theLog->document();
        for (int turn = 0; turn < 1000 && doc->lastBlock().text() != last; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(doc->lastBlock().text(), last);
        const QList<QString> history = ui.history();
        QStringList shown;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            shown << block.text();
        const int slack = bound < 1000 ? 0 : bound / 10;
        QVERIFY2(shown.size() <= bound && shown.size() >= std::min<int>(history.size(), bound - slack),
                 qPrintable(QStringLiteral("%1 blocks shown of %2 kept").arg(shown.size()).arg(history.size())));
        QCOMPARE(shown, QStringList(history.mid(history.size() - shown.size())));
    }

    // A receiver of messageLogged that deletes the widget in the middle of a
    // batch from another thread, or of entries logged on its own thread.
    void aReceiverDeletesTheWidgetMidBatch_data()
    {
        QTest::addColumn<bool>("fromThread");
        QTest::newRow("a batch from another thread") << true;
        QTest::newRow("entries of the widget's thread") << false;
    }

    void aReceiverDeletesTheWidgetMidBatch()
    {
        QFETCH(bool, fromThread);
        auto* ui = new VnMessageUI;
        QPointer<VnMessageUI> guard(ui);
        const std::shared_ptr<VnLogSink> sink = ui->sink();
        QObject::connect(ui, &VnMessageUI::messageLogged, [ui](int, const QString& text) {
            if (text == "3")
                delete ui;
        });
        auto logTen = [sink] {
            for (int i = 0; i < 10; ++i)
                sink->log(1, "t", 0, std::to_string(i));
        };
        if (fromThread)
            std::thread(logTen).join();
        else
            logTen();
        QCoreApplication::processEvents();
        QVERIFY(guard.isNull());
        QVERIFY(!sink->alive());
    }

    // A failed save logs its reason before it emits logSaveFailed: a
    // receiver of that entry may delete the widget.
    void aReceiverDeletesTheWidgetWhenASaveFails()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto* ui = new VnMessageUI;
        QPointer<VnMessageUI> guard(ui);
        int failures = 0;
        QObject::connect(ui, &VnMessageUI::logSaveFailed, [&failures] { ++failures; });
        QObject::connect(ui, &VnMessageUI::messageLogged, [ui](int level, const QString&) {
            if (level == VnMessageUI::Error)
                delete ui;
        });
        QVERIFY(!ui->saveLogTo(dir.path())); // a directory: no regular file
        QVERIFY(guard.isNull());
        QCOMPARE(failures, 0);
    }

    // The sink reaches the widget from any thread and outlives it: threads
    // logging through it while the widget is destroyed, and after, are safe.
    void sinkOutlivesTheWidget()
    {
        auto* ui = new VnMessageUI;
        const std::shared_ptr<VnLogSink> sink = ui->sink();
        sink->log(1, "s", 0, "via the sink");
        QCOMPARE(QStringList(sink->history()), QStringList{"[info] s: via the sink"});
        QCOMPARE(sink->history(), ui->history());
        std::atomic<bool> stop{false};
        std::atomic<long> logged{0};
        // std::thread: its join is one that thread checkers see.
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&] {
                while (!stop.load()) {
                    sink->log(1, "w", 0, "flood");
                    ++logged;
                }
            });
        }
        QTRY_VERIFY(logged.load() > 1000 && ui->history().size() > 1);
        delete ui;
        QVERIFY(!sink->alive());
        QVERIFY(sink->history().isEmpty());
        stop = true;
        for (std::thread& w : workers)
            w.join();
        sink->log(1, "s", 0, "after"); // dropped
        QVERIFY(sink->history().isEmpty());
        QCoreApplication::processEvents(); // no delivery is left for the deleted widget
    }

    // The widget follows its own view and action and whatever is stored in a
    // field: a deleted one is never used, however it was deleted.
    void deletedFieldObjectsAreNeverUsed_data()
    {
        QTest::addColumn<bool>("view");
        QTest::addColumn<bool>("later");
        QTest::newRow("view, delete") << true << false;
        QTest::newRow("view, deleteLater") << true << true;
        QTest::newRow("action, delete") << false << false;
        QTest::newRow("action, deleteLater") << false << true;
    }

    void deletedFieldObjectsAreNeverUsed()
    {
        QFETCH(bool, view);
        QFETCH(bool, later);
        QTemporaryDir dir;
        VnMessageUI ui;
        auto gone = [&](QObject* object) {
            if (!later) {
                delete object;
                return;
            }
            object->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        auto field = [&]() -> QObject* { return view ? static_cast<QObject*>(ui._theLog) : ui._theClearAction; };
        gone(field()); // the widget's own, untouched since construction
        QCOMPARE(field(), nullptr);
        useFields(ui, dir.filePath("own.txt"));

        // One stored directly by C++, then made known.
        if (view)
            ui._theLog = new QTextEdit;
        else
            ui._theClearAction = new QAction("mine", nullptr);
        ui.watchFields();
        gone(field());
        QCOMPARE(field(), nullptr);
        useFields(ui, dir.filePath("stored.txt"));

        // One stored directly and used before it goes: the member that used
        // it followed it.
        QTextEdit* unannounced = new QTextEdit;
        ui._theLog = unannounced;
        ui.log(1, "t", 0, "shown");
        QVERIFY(unannounced->toPlainText().contains("shown"));
        gone(unannounced);
        QCOMPARE(ui._theLog, nullptr);
        useFields(ui, dir.filePath("used.txt"));
    }

    // An action of another thread, deleted there: the field is null, and
    // the handler told, in that thread, before the action's memory goes.
    void fieldObjectDestroyedInItsOwnThread()
    {
        releases.clear();
        VnMessageUI::setFieldReleaseHandler(recordRelease);
        VnMessageUI ui;
        QThread worker;
        worker.start();
        auto* action = new QAction("elsewhere");
        action->moveToThread(&worker);
        const quintptr address = quintptr(static_cast<QObject*>(action));
        ui._theClearAction = action;
        ui.watchFields();
        const std::size_t told = releases.size(); // the widget's own action, let go
        // The blocking hand-over orders the two threads through Qt's futex
        // locks, which the thread sanitizer cannot see; these atomics state
        // the same order where it can. The worker's function captures
        // nothing, so it reads nothing before its acquire.
        static std::atomic<QAction*> handedOver;
        static std::atomic<bool> deleted;
        deleted.store(false);
        handedOver.store(action, std::memory_order_release);
        QMetaObject::invokeMethod(
            action,
            [] {
                delete handedOver.exchange(nullptr, std::memory_order_acq_rel);
                deleted.store(true, std::memory_order_release);
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(deleted.load(std::memory_order_acquire));
        worker.quit();
        QVERIFY(worker.wait(10000));
        QCOMPARE(ui._theClearAction, nullptr);
        QCOMPARE(releases.size(), told + 1);
        QCOMPARE(releases.back().object, address);
        QVERIFY(releases.back().destroyed);
        VnMessageUI::setFieldReleaseHandler(nullptr);
        ui.customMenu(QPoint(1, 1));
        QCOMPARE(ui.findChildren<QMenu*>().size(), 1);
        QCOMPARE(ui.findChildren<QMenu*>().first()->actions().size(), 1);
    }

    void releaseHandlerIsToldWhenAFieldLetsGo()
    {
        releases.clear();
        VnMessageUI::setFieldReleaseHandler(recordRelease);
        auto* ui = new InspectedUI;
        QTextEdit* own = ui->_theLog;
        const quintptr ownAction = quintptr(static_cast<QObject*>(ui->_theClearAction));
        auto* replacement = new QTextEdit;
        const quintptr replacementAddress = quintptr(static_cast<QObject*>(replacement));
        const quintptr uiAddress = quintptr(static_cast<VnMessageUI*>(ui));
        ui->_theLog = replacement;
        ui->watchFields();
        ui->watchFields(); // nothing new: nothing told
        QCOMPARE(releases.size(), std::size_t(1));
        QCOMPARE(releases.at(0).object, quintptr(static_cast<QObject*>(own)));
        QVERIFY(!releases.at(0).destroyed);
        delete replacement;
        QCOMPARE(releases.size(), std::size_t(2));
        QCOMPARE(releases.at(1).object, replacementAddress);
        QVERIFY(releases.at(1).destroyed);
        QCOMPARE(ui->_theLog, nullptr);
        // The watch is on the field objects, never on the widget itself.
        QCOMPARE(ui->destroyedReceivers(), 0);
        delete ui;
        QCOMPARE(releases.size(), std::size_t(3));
        QCOMPARE(releases.at(2).widget, uiAddress);
        QCOMPARE(releases.at(2).object, ownAction);
        QVERIFY(!releases.at(2).destroyed);
        VnMessageUI::setFieldReleaseHandler(nullptr);
    }

    // The destruction handler runs first in the destructor, once, with the
    // widget whole: its entries, fields and view are all there, and no field
    // was let go yet.
    void destructionHandlerIsToldFirstWithTheWidgetWhole()
    {
        struct Seen
        {
            quintptr widget = 0;
            int calls = 0;
            QList<QString> history;
            bool viewShowsTheEntry = false;
            bool actionThere = false;
            std::size_t releasesBefore = 0;
        };
        static Seen seen;
        seen = Seen();
        releases.clear();
        VnMessageUI::setFieldReleaseHandler(recordRelease);
        VnMessageUI::setDestructionHandler([](VnMessageUI* widget) {
            seen.widget = quintptr(widget);
            ++seen.calls;
            seen.history = widget->history();
            seen.viewShowsTheEntry = widget->_theLog && widget->_theLog->toPlainText().contains("kept");
            seen.actionThere = widget->_theClearAction != nullptr;
            seen.releasesBefore = releases.size();
        });
        auto* ui = new VnMessageUI;
        ui->log(1, "t", 0, "kept");
        const quintptr address = quintptr(ui);
        delete ui;
        VnMessageUI::setDestructionHandler(nullptr);
        VnMessageUI::setFieldReleaseHandler(nullptr);
        QCOMPARE(seen.calls, 1);
        QCOMPARE(seen.widget, address);
        QCOMPARE(seen.history, QList<QString>{"[info] t: kept"});
        QVERIFY(seen.viewShowsTheEntry);
        QVERIFY(seen.actionThere);
        QCOMPARE(seen.releasesBefore, std::size_t(0));
        QCOMPARE(releases.size(), std::size_t(2)); // the view and the action, afterwards
        // Without a handler nothing is told.
        delete new VnMessageUI;
        QCOMPARE(seen.calls, 1);
    }

    void typeName()
    {
        VnMessageUI ui;
        QCOMPARE(QString::fromStdString(ui.typeName()), QString("VnMessageUI"));
        vnutil::VnMessage* sink = &ui;
        QCOMPARE(QString::fromStdString(sink->typeName()), QString("VnMessageUI"));
    }

    // Like a terminal: while the view is at its end, whatever grows or
    // shrinks the scroll range keeps it there.
    void viewAtItsEndStaysThere()
    {
        VnMessageUI ui;
        ui.resize(600, 200);
        ui.show();
        QScrollBar* bar = ui._theLog->verticalScrollBar();
        // Empty at the end, else where the view is after `step`.
        auto missedEnd = [&](const char* step) {
            QCoreApplication::processEvents();
            if (bar->maximum() > 0 && bar->value() == bar->maximum() && lastEntryInView(ui._theLog))
                return QString();
            return QStringLiteral("after %1: at %2 of %3").arg(step).arg(bar->value()).arg(bar->maximum());
        };
        logWrapping(ui, 0, 100);
        QCOMPARE(missedEnd("entries"), QString());
        ui.resize(250, 200); // the lines wrap anew: the range grows under the view
        QCOMPARE(missedEnd("a narrower view"), QString());
        logWrapping(ui, 100, 100);
        QCOMPARE(missedEnd("entries in the narrower view"), QString());
        ui.resize(700, 300);
        QCOMPARE(missedEnd("a wider view"), QString());
        std::thread([&ui] { ui.log(2, "worker", 0, "from another thread"); }).join();
        QCOMPARE(missedEnd("an entry from another thread"), QString());
        QVERIFY(ui._theLog->document()->lastBlock().text().endsWith("from another thread"));
        ui.setMaximumEntries(50);
        logWrapping(ui, 200, 10);
        QCOMPARE(missedEnd("trims"), QString());

        // A view stored in the field is followed from its first use on, also
        // when a move was still due for a view deleted meanwhile.
        ui._theLog->append("appended by other code: a move from the event loop is due");
        delete ui._theLog;
        QVERIFY(!ui._theLog);
        QTextEdit replacement;
        replacement.resize(250, 200);
        replacement.show();
        ui._theLog = &replacement;
        bar = replacement.verticalScrollBar();
        logWrapping(ui, 300, 60);
        QCOMPARE(missedEnd("entries in a replaced view"), QString());
        replacement.resize(200, 200);
        QCOMPARE(missedEnd("a replaced view made narrower"), QString());
        ui._theLog = nullptr;
        logWrapping(ui, 400, 1);
    }

    // Once the reader scrolls away from the end, by any means, the entry they
    // read stays at the top through new entries, resizes and trims, until
    // they scroll back to the end.
    void viewScrolledAwayStaysWhereTheReaderIs_data()
    {
        QTest::addColumn<int>("means");
        QTest::newRow("page up key") << 0;
        QTest::newRow("mouse wheel") << 1;
        QTest::newRow("scroll bar value") << 2;
    }

    void viewScrolledAwayStaysWhereTheReaderIs()
    {
        QFETCH(int, means);
        VnMessageUI ui;
        ui.setMaximumEntries(300);
        ui.resize(600, 200);
        ui.show();
        QTextEdit* view = ui._theLog;
        QScrollBar* bar = view->verticalScrollBar();
        logWrapping(ui, 0, 250);
        QCOMPARE(bar->value(), bar->maximum());
        switch (means) {
        case 0:
            for (int i = 0; i < 10; ++i)
                QTest::keyClick(view, Qt::Key_PageUp);
            break;
        case 1:
            for (int i = 0; i < 20; ++i) {
                QWheelEvent wheel(QPointF(10, 10), QPointF(view->viewport()->mapToGlobal(QPoint(10, 10))), QPoint(),
                                  QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(view->viewport(), &wheel);
            }
            break;
        default: bar->setValue(bar->maximum() / 2); break;
        }
        const int reading = bar->value();
        QVERIFY2(reading > 0 && reading < bar->maximum() - view->viewport()->height(),
                 qPrintable(QStringLiteral("scrolled to %1 of %2").arg(reading).arg(bar->maximum())));
        const QString top = topEntry(view);
        QVERIFY(top.startsWith("[info] t: entry "));

        const int maximum = bar->maximum();
        logWrapping(ui, 250, 20);
        QVERIFY(bar->maximum() > maximum);
        QCOMPARE(bar->value(), reading); // nothing above it changed: the same position
        QCOMPARE(topEntry(view), top);

        ui.resize(250, 200); // the lines above wrap anew: the position changes, the entry stays
        QCoreApplication::processEvents();
        QVERIFY(bar->value() > reading);
        QCOMPARE(topEntry(view), top);
        ui.resize(700, 200);
        QCoreApplication::processEvents();
        QCOMPARE(topEntry(view), top);

        logWrapping(ui, 270, 60); // beyond the bound: the oldest entries go
        QVERIFY(!view->document()->firstBlock().text().contains("entry 0:"));
        QCOMPARE(topEntry(view), top);
        QVERIFY(bar->value() < bar->maximum());

        // Back at the end, the view follows it again.
        QTest::keyClick(view, Qt::Key_End);
        logWrapping(ui, 330, 20);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(lastEntryInView(view));

        // Emptied, there is nothing to scroll: the next entries are followed.
        bar->setValue(0);
        ui.clearLog();
        logWrapping(ui, 400, 50);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->maximum() > 0);
    }

    // Code reacting to the view's scroll bar as the widget moves it may log
    // into the widget or delete it, whatever made the range change. (Not
    // deleting on clearLog: Qt's own clamp of the value into the emptied
    // range, inside QTextEdit::clear(), does not survive that.)
    void aScrollBarReceiverLogsOrDeletesTheWidget_data()
    {
        QTest::addColumn<bool>("deletes");
        QTest::addColumn<int>("change");
        const char* changes[] = {"entries", "a resize", "a trim", "clearLog"};
        for (int change = 0; change < 4; ++change) {
            QTest::newRow(qPrintable(QStringLiteral("logs, on %1").arg(changes[change]))) << false << change;
            if (change != 3)
                QTest::newRow(qPrintable(QStringLiteral("deletes, on %1").arg(changes[change]))) << true << change;
        }
    }

    void aScrollBarReceiverLogsOrDeletesTheWidget()
    {
        QFETCH(bool, deletes);
        QFETCH(int, change);
        auto* ui = new VnMessageUI;
        QPointer<VnMessageUI> guard(ui);
        ui->resize(600, 200);
        ui->show();
        logWrapping(*ui, 0, 40);
        if (change == 2)
            ui->setMaximumEntries(41);
        int moves = 0;
        QObject::connect(ui->_theLog->verticalScrollBar(), &QAbstractSlider::valueChanged, [&](int) {
            if (++moves > 1 || !guard)
                return;
            if (deletes)
                delete guard.data();
            else
                guard->log(2, "receiver", 0, "scrolled");
        });
        const std::shared_ptr<VnLogSink> sink = ui->sink(); // drops what comes once the widget is gone
        switch (change) {
        case 1: ui->resize(250, 200); break;
        case 3: ui->clearLog(); break;
        default:
            for (int i = 0; i < 5; ++i)
                sink->log(1, "t", 0, "entry " + std::to_string(i) + ": a line long enough to wrap in a narrow view");
            break;
        }
        QCoreApplication::processEvents();
        QCOMPARE(guard.isNull(), deletes && moves > 0);
        if (!guard)
            return;
        QVERIFY(moves > 0);
        QScrollBar* bar = guard->_theLog->verticalScrollBar();
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 5000);
        QVERIFY(guard->_theLog->toPlainText().contains("scrolled"));
        delete guard.data();
    }

    void deletionThroughEachBase_data()
    {
        QTest::addColumn<int>("base");
        QTest::newRow("QPaintDevice*") << 0;
        QTest::newRow("vnutil::VnMessage*") << 1;
        QTest::newRow("QObject*") << 2;
    }

    void deletionThroughEachBase()
    {
        QFETCH(int, base);
        CountedUI::destroyed = 0;
        auto* ui = new CountedUI;
        QPointer<QObject> guard(ui);
        const int widgetsBefore = QApplication::allWidgets().size();
        switch (base) {
        case 0: delete static_cast<QPaintDevice*>(ui); break;
        case 1: delete static_cast<vnutil::VnMessage*>(ui); break;
        default: delete static_cast<QObject*>(ui); break;
        }
        QCOMPARE(CountedUI::destroyed, 1);
        QVERIFY(guard.isNull());
        QVERIFY(QApplication::allWidgets().size() < widgetsBefore);
    }
};

QTEST_MAIN(TestVnMessageUI)
#include "test_vnmessageui.moc"
