#include "VnMessageUI.h"

#include "VnSavedLog.h"
#include "log_entries.h"
#include "save_keeping_owner.h"
#include "view_follower.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtGui/QPalette>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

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

// The view shows at most this many characters, and lines, of a piece of
// an entry (its text, its source), then how many more characters there are.
// Laying out one block takes time that grows with the square of its length
// (a million characters on one line held the widget's thread for minutes)
// and with its lines; ten thousand characters, or a thousand lines, take a
// few tens of milliseconds. history() and saves keep whole
// entries.
constexpr int shownCharacters = 10000;
constexpr int shownLines = 1000;
// So many of a piece's bidirectional controls are shown in the note format,
// the rest in the piece's own: the time a block's layout takes grows with
// the square of its changes of format (4,000 take seconds).
constexpr int notedControls = 50;

// What text needs against its background to be read (WCAG's ratio for
// normal text); the level colours keep at least this much on any palette.
constexpr double readableContrast = 4.5;

double luminance(const QColor& colour)
{
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `wanted`, or failing that the least blend of it towards black or white
// (whichever stands out more on `background`) that is readable there. One
// of the two always is: it has at least 4.58:1 against any colour. Along the
// blend the contrast only grows once it has passed the background's own
// luminance, so the readable blends are the steps from some step on.
QColor readableOn(const QColor& background, const QColor& wanted)
{
    if (contrast(wanted, background) >= readableContrast)
        return wanted;
    const QColor extreme(contrast(Qt::white, background) >= contrast(Qt::black, background) ? Qt::white : Qt::black);
    constexpr int steps = 256;
    auto blend = [&](int step) {
        auto mix = [step](int from, int to) { return from + (to - from) * step / steps; };
        return QColor(mix(wanted.red(), extreme.red()), mix(wanted.green(), extreme.green()),
                      mix(wanted.blue(), extreme.blue()));
    };
    int low = 1;
    int high = steps;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (contrast(blend(middle), background) >= readableContrast)
            high = middle;
        else
            low = middle + 1;
    }
    return blend(low);
}

// Which of the view's colours a piece of an entry has (a property of its
// character format), so that a change of palette can colour it anew.
constexpr int colourRoleProperty = QTextFormat::UserProperty + 1;
enum ColourRole { NoColour, DebugColour, WarningColour, ErrorColour };

// How a view shows entries, from its palette: the labels of the debug,
// warning and error levels in their colours, kept readable on the view's
// background (and coloured anew when it changes, see recolourEntries); the
// labels of the other levels, the source (in bold) and the text with no
// colour of their own, so in the palette's text colour; and what the view
// adds of its own (see insertShown) in the debug colour.
struct EntryFormats
{
    explicit EntryFormats(const QPalette& palette)
    {
        const QColor background = palette.color(QPalette::Base);
        debug.setForeground(readableOn(background, QColor(0x70, 0x70, 0x70)));
        warning.setForeground(readableOn(background, QColor(0xb0, 0x60, 0x00)));
        error.setForeground(readableOn(background, QColor(0xc0, 0x00, 0x00)));
        debug.setProperty(colourRoleProperty, DebugColour);
        warning.setProperty(colourRoleProperty, WarningColour);
        error.setProperty(colourRoleProperty, ErrorColour);
        source.setFontWeight(QFont::Bold);
        note = debug;
        sourceNote = source;
        sourceNote.merge(debug);
        // Each entry is laid out left to right, as its Latin label reads,
        // whatever its text or source starts with.
        block.setLayoutDirection(Qt::LeftToRight);
    }

    const QTextCharFormat& label(unsigned int level) const
    {
        switch (level) {
        case vnutil::VnMessage::Debug: return debug;
        case vnutil::VnMessage::Warning: return warning;
        case vnutil::VnMessage::Error: return error;
        default: return plain;
        }
    }

    QBrush colour(int role) const
    {
        switch (role) {
        case DebugColour: return debug.foreground();
        case WarningColour: return warning.foreground();
        case ErrorColour: return error.foreground();
        default: return {};
        }
    }

    QTextCharFormat plain, source, note, sourceNote, debug, warning, error;
    QTextBlockFormat block;
};

// The formats for a palette, made again only when its background changes
// (entries logged on the widget's thread are shown one at a time).
const EntryFormats& formatsFor(const QPalette& palette)
{
    thread_local QColor background;
    thread_local EntryFormats formats{QPalette()};
    const QColor base = palette.color(QPalette::Base);
    if (base != background) {
        formats = EntryFormats(palette);
        background = base;
    }
    return formats;
}

// The controls of bidirectional text (Unicode's Bidi_Control): embeddings,
// overrides, isolates and marks.
bool isBidiControl(char16_t u)
{
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

bool breaksLine(char16_t u)
{
    return u == '\r' || u == '\n' || u == QChar::ParagraphSeparator || u == QChar::LineSeparator;
}

// Inserts a piece of an entry as its one block shows it. Entries are
// untrusted text, so what the view shows is what they hold, in the order
// they hold it:
// - "\r\n", "\r", "\n" and the paragraph separator each become one line
//   break inside the block (insertText would start a new block at each, and
//   the entry would become several); the frame markers U+FDD0 and U+FDD1
//   the replacement character;
// - each bidirectional control is shown by its code point, "<U+202E>", in
//   `noteFormat` (see notedControls), and has no effect: none reorders the
//   entry's text or reaches beyond it;
// - at most shownCharacters characters (a control's code point counts as
//   the characters shown) on shownLines lines, then "… N more characters"
//   in `noteFormat`, N the characters of the piece left out.
void insertShown(QTextCursor& cursor, QStringView text, const QTextCharFormat& format,
                 const QTextCharFormat& noteFormat)
{
    auto shownOtherwise = [](QChar c) {
        const char16_t u = c.unicode();
        return isBidiControl(u) || breaksLine(u) || u == 0xfdd0 || u == 0xfdd1;
    };
    if (text.size() <= shownCharacters && std::none_of(text.begin(), text.end(), shownOtherwise)) {
        cursor.insertText(text.toString(), format); // most entries
        return;
    }
    QString run;
    run.reserve(int(std::min<qsizetype>(text.size(), shownCharacters)));
    qsizetype i = 0;
    int lines = 1;
    int controls = 0;
    for (int shown = 0; i < text.size() && shown < shownCharacters; ++i, ++shown) {
        const char16_t u = text[i].unicode();
        if (isBidiControl(u)) {
            const QString code = QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0'));
            const QString marker = QStringLiteral("<U+%1>").arg(code);
            if (shown + int(marker.size()) > shownCharacters)
                break;
            shown += int(marker.size()) - 1; // what is laid out counts
            if (++controls > notedControls) {
                run += marker;
                continue;
            }
            cursor.insertText(run, format);
            run.clear();
            cursor.insertText(marker, noteFormat);
        } else if (breaksLine(u)) {
            if (++lines > shownLines)
                break;
            if (u == '\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') && shown + 1 < shownCharacters) {
                ++i;
                ++shown;
            }
            run += QChar(QChar::LineSeparator);
        } else if (u == 0xfdd0 || u == 0xfdd1) {
            run += QChar(QChar::ReplacementCharacter);
        } else {
            run += text[i];
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                run += text[++i]; // a character of two UTF-16 units
        }
    }
    cursor.insertText(run, format);
    if (i == text.size())
        return;
    qsizetype more = text.size() - i;
    for (qsizetype k = i + 1; k < text.size(); ++k)
        more -= text[k].isLowSurrogate() && text[k - 1].isHighSurrogate();
    cursor.insertText(more == 1 ? QStringLiteral(" … 1 more character")
                                : QStringLiteral(" … %1 more characters").arg(more),
                      noteFormat);
}

// Appends entries to a view's document, one block each: the level's label,
// the source, then the text as it is (never markup; see insertShown), in
// the formats the view's palette gives now.
void showEntries(QTextEdit* view, const std::vector<LogEntry>& entries)
{
    QTextDocument* doc = view->document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // A copy: the view's signals may run code that logs, and shows entries, meanwhile.
    const EntryFormats formats = formatsFor(view->palette());
    for (const LogEntry& entry : entries) {
        if (doc->isEmpty())
            cursor.setBlockFormat(formats.block);
        else
            cursor.insertBlock(formats.block, formats.plain);
        // The label is the line's head, "[level]" (no level's name holds a
        // ']'); with the space after it in one piece when it has no colour.
        const int labelEnd = int(entry.plain.indexOf(QLatin1Char(']'))) + 1;
        const QTextCharFormat& label = formats.label(entry.level);
        if (&label == &formats.plain) {
            cursor.insertText(entry.plain.left(labelEnd + 1), formats.plain);
        } else {
            cursor.insertText(entry.plain.left(labelEnd), label);
            cursor.insertText(QStringLiteral(" "), formats.plain);
        }
        if (!entry.source.isEmpty()) {
            insertShown(cursor, entry.source, formats.source, formats.sourceNote);
            if (entry.line > 0)
                cursor.insertText(QLatin1Char(':') + QString::number(entry.line), formats.source);
            cursor.insertText(QStringLiteral(": "), formats.plain);
        }
        insertShown(cursor, QStringView(entry.plain).mid(entry.textStart), formats.plain, formats.note);
        cursor.block().setUserData(new EntryBlock(entry));
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(undo);
}

// Removes the view's oldest `count` blocks in one edit (all of them: the
// view is left with one empty block).
void removeOldest(QTextEdit* view, int count)
{
    QTextDocument* doc = view->document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    if (count >= doc->blockCount())
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    else
        cursor.setPosition(doc->findBlockByNumber(count).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    doc->setUndoRedoEnabled(undo);
}

// Gives the pieces of the view's entries that have a colour of their own
// the colour the view's palette gives now, in one edit (none when they have
// it already): entries shown before a change of palette stay readable.
void recolourEntries(QTextEdit* view)
{
    const EntryFormats formats = formatsFor(view->palette());
    QTextDocument* doc = view->document();
    struct Piece
    {
        int start;
        int length;
        QBrush colour;
    };
    std::vector<Piece> pieces;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const int role = format.intProperty(colourRoleProperty);
            if (role != NoColour && format.foreground() != formats.colour(role))
                pieces.push_back({fragment.position(), fragment.length(), formats.colour(role)});
        }
    }
    if (pieces.empty())
        return;
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (const Piece& piece : pieces) {
        cursor.setPosition(piece.start);
        cursor.setPosition(piece.start + piece.length, QTextCursor::KeepAnchor);
        QTextCharFormat colour;
        colour.setForeground(piece.colour);
        cursor.mergeCharFormat(colour);
    }
    QPointer<QTextDocument> alive(doc);
    cursor.endEditBlock(); // code reacting to the edit may delete the view
    if (alive)
        doc->setUndoRedoEnabled(undo);
}

// Tells of the palette changes of the object it filters, once per turn of
// the event loop and from the loop: code reacting to what `changed` does may
// delete the object, which its event's delivery goes on with.
class PaletteWatch final : public QObject
{
public:
    std::function<void()> changed;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange && changed && !std::exchange(scheduled, true))
            QMetaObject::invokeMethod(this, [this] { scheduled = false; changed(); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    bool scheduled = false;
};

// Removes the oldest blocks beyond `maximum` (0: none), in one edit, and
// `slack` more: each removal moves all the view keeps (their layouts are
// kept, but each is placed again), so while entries stream in it trims now
// and then rather than every turn. With `coming` more entries about to be
// shown, it removes what they will push out too, while the view is still
// small: those blocks are then neither moved by each slice shown nor laid
// out again, and when all the view holds will be pushed out, all of it goes.
void trimView(QTextEdit* view, int maximum, int slack = 0, std::size_t coming = 0)
{
    QTextDocument* doc = view->document();
    if (maximum <= 0 || doc->isEmpty() || qint64(doc->blockCount()) + qint64(coming) <= maximum)
        return;
    const qint64 keep = std::max<qint64>(qint64(maximum) - slack - qint64(coming), 0);
    if (keep < doc->blockCount())
        removeOldest(view, int(doc->blockCount() - keep));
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
    PaletteWatch paletteWatch;  // the view's palette changes, to colour its entries anew
    QPointer<QTextEdit> paletteWatched;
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
    d->paletteWatch.changed = [this] {
        QTextEdit* view = d->paletteWatched;
        if (view && view == _theLog)
            d->viewFollower.edit([view] { recolourEntries(view); });
    };
    watchFields();
}

VnMessageUI::~VnMessageUI()
{
    if (DestructionHandler handler = destructionHandler.load())
        handler(this);
    // Other threads' entries from now on are dropped; so is what they queued.
    d->entries->detach();
    // The view and action are destroyed after this body, with the children.
    if (d->paletteWatched)
        d->paletteWatched->removeEventFilter(&d->paletteWatch);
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
    if (!follow(this, &VnMessageUI::_theLog, d->logWatch)
        || !follow(this, &VnMessageUI::_theClearAction, d->clearActionWatch)
        || !d->viewFollower.follow(_theLog, alive))
        return false;
    if (d->paletteWatched != _theLog) {
        if (d->paletteWatched)
            d->paletteWatched->removeEventFilter(&d->paletteWatch);
        d->paletteWatched = _theLog;
        if (_theLog)
            _theLog->installEventFilter(&d->paletteWatch);
    }
    return true;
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
    if (!announceQueued())
        return;
    QPointer<VnMessageUI> alive(this);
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

bool VnMessageUI::announceQueued()
{
    QPointer<VnMessageUI> alive(this);
    for (const LogEntry& entry : d->entries->deliver()) {
        announce(entry);
        if (!alive)
            return false;
    }
    return true;
}

void VnMessageUI::deliverEntries(bool posted, bool complete)
{
    if (posted) {
        d->entries->deliveryStarted();
        d->shownAtOnce = 0;
    }
    if (announceQueued())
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
    // Trimming moves all the view keeps: now and then, by `slack` more than needed.
    auto slackFor = [complete](int maximum) { return complete || maximum < 1000 ? 0 : std::min(maximum / 10, 1000); };
    // The view's signals may run code that deletes it, or stores another
    // view: the rest goes there next turn.
    auto viewReplaced = [&] {
        if (view && view == _theLog)
            return false;
        d->entries->requestDelivery();
        return true;
    };
    if (trim) {
        const int maximum = maximumEntries();
        d->viewFollower.edit(
            [&] { trimView(view, maximum, slackFor(maximum), d->entries->keptSince(d->shownUpTo)); });
        if (!alive || viewReplaced())
            return;
    }
    for (bool first = true;; first = false) {
        // What other threads queued meanwhile is delivered before each slice
        // but the one the caller delivered for: the entries it pushes out of
        // the bound are then never laid out only to be trimmed again.
        if (!first && (!announceQueued() || viewReplaced()))
            return;
        qint64 next = 0;
        const std::vector<LogEntry> entries = d->entries->recordedSince(d->shownUpTo, viewSliceEntries, &next);
        if (entries.empty())
            break;
        d->shownUpTo = next;
        d->viewFollower.edit([&] { showEntries(view, entries); });
        if (!alive || viewReplaced())
            return;
        if (!complete && slice.elapsed() >= viewSliceMs && d->shownUpTo < d->entries->nextSerial()) {
            d->entries->requestDelivery();
            break;
        }
    }
    if (trim) {
        const int maximum = maximumEntries(); // the view's signals may have changed it
        d->viewFollower.edit([&] { trimView(view, maximum, slackFor(maximum)); });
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

void VnMessageUI::resetMaximumEntries()
{
    setMaximumEntries(defaultMaximumEntries);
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
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QString reason;
    if (!keepsOwner(&file, &reason)) {
        file.cancelWriting();
        return fail(reason);
    }
    // Renames over the target only when everything was written.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        reason = file.errorString();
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
