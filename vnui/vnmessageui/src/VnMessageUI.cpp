#include "VnMessageUI.h"

#include "VnSavedLog.h"
#include "log_entries.h"
#include "view_follower.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <atomic>
#include <utility>

namespace {

// What a public field pointed at when the widget last looked, and the
// connection that nulls the field when that object is destroyed.
struct FieldWatch
{
    QObject* object = nullptr;
    QMetaObject::Connection gone;
};

std::atomic<VnMessageUI::FieldReleaseHandler> fieldReleaseHandler{nullptr};
std::atomic<VnMessageUI::DestructionHandler> destructionHandler{nullptr};

void fieldReleased(VnMessageUI* widget, QObject* object, bool destroyed)
{
    if (!object)
        return;
    if (VnMessageUI::FieldReleaseHandler handler = fieldReleaseHandler.load())
        handler(widget, object, destroyed);
}

// Follows what `field` points at now; a no-op while that is what it followed.
// False when the widget was destroyed meanwhile: connect() tells the target
// (connectNotify), which may be a Python subclass, and the release handler
// may drop the last reference to Python objects; either may delete the
// widget.
template <typename T>
bool follow(VnMessageUI* widget, T* VnMessageUI::*field, FieldWatch& watch)
{
    QObject* target = widget->*field;
    if (target == watch.object && (!target || watch.gone)) // a connection drops when its sender dies
        return true;
    QPointer<VnMessageUI> alive(widget);
    QObject* previous = std::exchange(watch.object, target);
    QObject::disconnect(std::exchange(watch.gone, {}));
    if (previous != target)
        fieldReleased(widget, previous, false);
    if (!alive)
        return false;
    if (widget->*field != target) // the handler stored another object
        return follow(widget, field, watch);
    if (!target)
        return true;
    QMetaObject::Connection gone = QObject::connect(
        target, &QObject::destroyed, widget,
        [widget, field, &watch, target] {
            if (widget->*field == target)
                widget->*field = nullptr;
            if (watch.object == target)
                watch = FieldWatch();
            fieldReleased(widget, target, true);
        },
        Qt::DirectConnection);
    if (!alive)
        return false;
    if (watch.object == target)
        watch.gone = gone;
    else // connectNotify stored another object, and a nested call followed that
        QObject::disconnect(gone);
    return true;
}

} // namespace

namespace {

// The view gets at most this many entries at a time, and, unless it must be
// complete (a save), stops after this long and goes on in the next turn of
// the event loop, so that a flood of entries never stalls the widget's thread
// (entries that fall out of the bound meanwhile are never shown).
constexpr std::size_t viewSliceEntries = 250;
constexpr qint64 viewSliceMs = 8;
// Entries logged on the widget's thread are shown at once, up to this many
// in one turn of the event loop; the rest of such a burst from the next turn on.
constexpr qint64 shownAtOnceLimit = 1000;

// Marks a block of the view as an entry (and keeps the entry, for saves).
struct EntryBlock final : QTextBlockUserData
{
    explicit EntryBlock(const LogEntry& e) : entry(e) {}
    LogEntry entry;
};

QColor levelColor(unsigned int level)
{
    switch (level) {
    case vnutil::VnMessage::Debug: return QColor(0x70, 0x70, 0x70);
    case vnutil::VnMessage::Warning: return QColor(0xb0, 0x60, 0x00);
    case vnutil::VnMessage::Error: return QColor(0xc0, 0x00, 0x00);
    default: return QColor(0x00, 0x00, 0x00);
    }
}

// Appends entries to a view's document, one block each: the level in its
// colour, the source in bold, then the text as it is (never markup).
void showEntries(QTextEdit* view, const std::vector<LogEntry>& entries)
{
    QTextDocument* doc = view->document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    const QTextCharFormat plain;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat levelFormat;
    for (const LogEntry& entry : entries) {
        if (!doc->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), plain);
        levelFormat.setForeground(levelColor(entry.level));
        cursor.insertText(QLatin1Char('[') + QString::fromStdString(vnutil::VnMessage::levelName(entry.level))
                              + QLatin1Char(']'),
                          levelFormat);
        cursor.insertText(QStringLiteral(" "), plain);
        if (!entry.source.isEmpty()) {
            cursor.insertText(entry.line > 0 ? entry.source + QLatin1Char(':') + QString::number(entry.line)
                                             : entry.source,
                              bold);
            cursor.insertText(QStringLiteral(": "), plain);
        }
        cursor.insertText(entry.shownText(), plain);
        cursor.block().setUserData(new EntryBlock(entry));
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(undo);
}

// Removes the oldest blocks beyond `maximum` (0: none), in one edit, and
// `slack` more: each removal makes the view lay out all it keeps again, so
// while entries stream in it trims now and then rather than every turn.
void trimView(QTextEdit* view, int maximum, int slack = 0)
{
    QTextDocument* doc = view->document();
    if (maximum <= 0 || doc->blockCount() <= maximum)
        return;
    const int excess = doc->blockCount() - std::max(maximum - slack, 1);
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    doc->setUndoRedoEnabled(undo);
}

// What a save writes from a view: its entries, and the text of other blocks.
QString savedFromView(const QTextDocument* doc)
{
    QString out;
    if (doc->isEmpty())
        return out;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (const auto* data = dynamic_cast<const EntryBlock*>(block.userData())) {
            const LogEntry& e = data->entry;
            out += VnSavedEntry::entryLine(e.level, e.source, e.line, e.text());
        } else {
            // As toPlainText() gives it.
            QString text = block.text();
            text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::Nbsp, QLatin1Char(' '));
            out += VnSavedEntry::textLine(text);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString savedFromEntries(const std::vector<LogEntry>& entries)
{
    QString out;
    for (const LogEntry& e : entries)
        out += VnSavedEntry::entryLine(e.level, e.source, e.line, e.text()) + QLatin1Char('\n');
    return out;
}

} // namespace

struct VnMessageUI::Private
{
    std::shared_ptr<LogEntries> entries;
    QAction* saveAction = nullptr;
    qint64 shownUpTo = 0;    // serial of the next entry the view needs
    qint64 shownAtOnce = 0;  // entries shown at once in this turn of the event loop
    FieldWatch logWatch;
    FieldWatch clearActionWatch;
    ViewFollower viewFollower; // the view's scroll bar, at its end or where the reader left it
};

VnMessageUI::VnMessageUI(QWidget* parent)
    : QWidget(parent), _theLog(new QTextEdit(this)), _theClearAction(new QAction(tr("Clear"), this)),
      d(new Private)
{
    d->entries = std::make_shared<LogEntries>(this, defaultMaximumEntries);
    setObjectName(QStringLiteral("VnMessageUI"));
    _theLog->setReadOnly(true);
    _theLog->setContextMenuPolicy(Qt::NoContextMenu);
    _theLog->setUndoRedoEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_theLog);

    d->saveAction = new QAction(tr("Save log…"), this);
    connect(_theClearAction, &QAction::triggered, this, &VnMessageUI::clearLog);
    connect(d->saveAction, &QAction::triggered, this, &VnMessageUI::saveLog);

    // The view's own context menu is off, so right-clicks on it reach ours.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &VnMessageUI::customMenu);
    watchFields();
}

VnMessageUI::~VnMessageUI()
{
    if (DestructionHandler handler = destructionHandler.load())
        handler(this);
    // Other threads' entries from now on are dropped; so is what they queued.
    d->entries->detach();
    // The view and action are destroyed after this body, with the children.
    for (FieldWatch* watch : {&d->logWatch, &d->clearActionWatch}) {
        QObject::disconnect(watch->gone);
        fieldReleased(this, std::exchange(watch->object, nullptr), false);
    }
}

void VnMessageUI::watchFields()
{
    followFields();
}

bool VnMessageUI::followFields()
{
    QPointer<QObject> alive(this);
    return follow(this, &VnMessageUI::_theLog, d->logWatch)
        && follow(this, &VnMessageUI::_theClearAction, d->clearActionWatch)
        && d->viewFollower.follow(_theLog, alive);
}

void VnMessageUI::setFieldReleaseHandler(FieldReleaseHandler handler)
{
    fieldReleaseHandler.store(handler);
}

void VnMessageUI::setDestructionHandler(DestructionHandler handler)
{
    destructionHandler.store(handler);
}

std::string VnMessageUI::typeName() const
{
    return "VnMessageUI";
}

void VnMessageUI::log(unsigned int level, const char* source, int line, const std::string& text)
{
    if (QThread::currentThread() != thread()) {
        d->entries->queue(level, source, line, text);
        return;
    }
    LogEntry entry = LogEntry::make(level, source, line, text);
    recordHere(entry);
}

void VnMessageUI::recordHere(LogEntry& entry)
{
    // What other threads queued before comes first.
    QPointer<VnMessageUI> alive(this);
    for (const LogEntry& queued : d->entries->deliver()) {
        announce(queued);
        if (!alive)
            return;
    }
    if (!d->entries->record(entry))
        return;
    announce(entry);
    if (!alive)
        return;
    // Shown at once while that stays cheap; the view is trimmed to the bound
    // at the end of the turn, in the delivery record() asked for.
    const qint64 behind = d->entries->nextSerial() - d->shownUpTo;
    if (d->shownAtOnce + behind <= shownAtOnceLimit) {
        d->shownAtOnce += behind;
        updateView(true, false);
    }
}

void VnMessageUI::announce(const LogEntry& entry)
{
    static const QMetaMethod logged = QMetaMethod::fromSignal(&VnMessageUI::messageLogged);
    if (isSignalConnected(logged))
        emit messageLogged(int(entry.level), entry.text());
}

void VnMessageUI::deliverEntries(bool posted, bool complete)
{
    if (posted) {
        d->entries->deliveryStarted();
        d->shownAtOnce = 0;
    }
    QPointer<VnMessageUI> alive(this);
    for (const LogEntry& entry : d->entries->deliver()) {
        announce(entry);
        if (!alive)
            return;
    }
    updateView(complete, true);
}

void VnMessageUI::updateView(bool complete, bool trim)
{
    QPointer<VnMessageUI> alive(this);
    if (!followFields())
        return;
    QPointer<QTextEdit> view(_theLog);
    if (!view) {
        d->shownUpTo = d->entries->nextSerial();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        qint64 next = 0;
        const std::vector<LogEntry> entries = d->entries->recordedSince(d->shownUpTo, viewSliceEntries, &next);
        if (entries.empty())
            break;
        d->shownUpTo = next;
        d->viewFollower.edit([&] { showEntries(view, entries); });
        // The view's signals may have run code that deleted it, or this
        // widget, or stored another view: the rest goes there next turn.
        if (!alive)
            return;
        if (!view || view != _theLog) {
            d->entries->requestDelivery();
            return;
        }
        if (!complete && slice.elapsed() >= viewSliceMs && d->shownUpTo < d->entries->nextSerial()) {
            d->entries->requestDelivery();
            break;
        }
    }
    if (trim) {
        const int maximum = maximumEntries();
        // Trimming lays out all the view keeps again: cheap for a small bound.
        d->viewFollower.edit(
            [&] { trimView(view, maximum, complete || maximum < 1000 ? 0 : std::min(maximum / 10, 1000)); });
    }
}

void VnMessageUI::clearLog()
{
    if (!followFields())
        return;
    d->entries->clear();
    d->shownUpTo = d->entries->nextSerial();
    QPointer<VnMessageUI> alive(this);
    if (_theLog)
        d->viewFollower.edit([this] { _theLog->clear(); });
    if (alive)
        emit logCleared();
}

void VnMessageUI::setMaximumEntries(int maximum)
{
    if (maximum < 0) {
        qWarning("VnMessageUI::setMaximumEntries: %d is negative; the bound stays %d", maximum, maximumEntries());
        return;
    }
    d->entries->setMaximum(maximum);
    if (QThread::currentThread() != thread()) {
        d->entries->requestDelivery(); // trims the view, which belongs to the widget's thread
        return;
    }
    if (followFields() && _theLog)
        d->viewFollower.edit([&] { trimView(_theLog, maximum); });
}

int VnMessageUI::maximumEntries() const
{
    return d->entries->maximum();
}

qint64 VnMessageUI::droppedEntries() const
{
    return d->entries->dropped();
}

void VnMessageUI::saveLog()
{
    // On the heap and watched, not on the stack: the dialog is a child of
    // this widget, and its event loop may delete the widget (and the dialog
    // with it) or the dialog alone.
    QPointer<VnMessageUI> alive(this);
    QPointer<QFileDialog> dialog(new QFileDialog(this, tr("Save log")));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({tr("Text files (*.txt *.log)"), tr("All files (*)")});
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!alive || !dialog)
        return;
    const QStringList files = dialog->selectedFiles();
    delete dialog.data();
    if (!accepted || files.isEmpty() || files.first().isEmpty())
        return;
    saveLogTo(files.first());
}

bool VnMessageUI::saveLogTo(const QString& path)
{
    auto fail = [this, &path](const QString& reason) {
        // A receiver of messageLogged may delete the widget: the failure is
        // then announced to nobody.
        QPointer<VnMessageUI> alive(this);
        const QString failedPath = path;
        log(Error, "VnMessageUI", 0, QStringLiteral("cannot save log to %1: %2").arg(failedPath, reason).toStdString());
        if (alive)
            emit logSaveFailed(failedPath, reason);
        return false;
    };
    // QSaveFile writes a file beside the target and renames it over the
    // target, which would replace a device, pipe or socket (/dev/full, say)
    // with a plain file: such targets are refused and left as they are.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return fail(tr("not a regular file"));
    QString text;
    if (QThread::currentThread() == thread()) {
        QPointer<VnMessageUI> alive(this);
        deliverEntries(false, true);
        if (!alive || !followFields())
            return false;
        text = _theLog ? savedFromView(_theLog->document()) : savedFromEntries(d->entries->all());
    } else {
        text = savedFromEntries(d->entries->all()); // the view belongs to the widget's thread
    }
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    if (ok)
        ok = file.commit(); // renames over the target only when everything was written
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    emit logSaved(path);
    return true;
}

void VnMessageUI::customMenu(const QPoint& pos)
{
    // A receiver of the signal may delete the widget, the point, or the
    // action, or store another one: the menu opens where it was asked for,
    // with what the fields hold then.
    QPointer<VnMessageUI> alive(this);
    const QPoint at = pos;
    emit menuRequested(pos);
    if (!alive || !followFields())
        return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (_theClearAction)
        menu->addAction(_theClearAction);
    menu->addAction(d->saveAction);
    // Actions added to the widget itself (QWidget::addAction) follow.
    const QList<QAction*> extra = actions();
    if (!extra.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extra);
    }
    menu->popup(mapToGlobal(at));
}

QList<QString> VnMessageUI::history() const
{
    return d->entries->history();
}

std::shared_ptr<VnLogSink> VnMessageUI::sink() const
{
    return d->entries;
}

QAction* VnMessageUI::saveAction() const
{
    return d->saveAction;
}
