// libMirlVnUI: the host application's message-log widget.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "vnutil/VnMessage.h"

#if defined(MIRLVNUI_BUILD)
#define MIRLVNUI_EXPORT __attribute__((visibility("default")))
#else
#define MIRLVNUI_EXPORT
#endif

class QAction;
class QPoint;
class QTextEdit;
class LogEntries;
struct LogEntry;

// Entries one thread logs, formatted ("[level] source:line: text") into
// buffers it reuses, to be handed to a VnLogSink together: one lock and one
// copy for the lot instead of one per entry.
class MIRLVNUI_EXPORT VnLogBatch
{
public:
    void add(unsigned int level, const char* source, int line, const std::string& text);
    std::size_t size() const { return m_places.size(); }
    bool empty() const { return m_places.empty(); }
    // Forgets the entries, keeping the buffers.
    void clear();

    struct Place // an entry's line, then its source, follow the previous entry's bytes
    {
        int lineBytes;
        int textBytes; // the last of the line's bytes, its text
        int sourceBytes;
        int line;
        unsigned int level;
    };
    const std::vector<char>& bytes() const { return m_bytes; }
    const std::vector<Place>& places() const { return m_places; }

private:
    std::vector<char> m_bytes;
    std::vector<Place> m_places;
};

// Logs into a VnMessageUI and reads its entries from any thread, and stays
// safe to use after the widget is destroyed: log() then drops the entry,
// history() is empty and alive() false. VnMessageUI::sink() hands it out.
class MIRLVNUI_EXPORT VnLogSink : public vnutil::VnMessage
{
public:
    // The widget's entries, as VnMessageUI::history() gives them.
    virtual QList<QString> history() const = 0;
    // Whether the widget still exists.
    virtual bool alive() const = 0;
    // Logs the batch's entries in their order, as log() would one by one,
    // and empties it.
    virtual void logBatch(VnLogBatch& batch) = 0;
};

// A message log: a read-only text view that shows the messages logged to it.
//
// - log() may be called from any thread. An entry logged on the widget's
//   thread is recorded (history(), messageLogged()) and shown at once, but
//   beyond 1,000 such entries in one turn of the event loop the rest of the
//   burst is shown from the next turn on. Entries from other threads wait in
//   one queue (as bytes in buffers the queue reuses: the widget's thread
//   makes the strings it keeps) and reach the widget's thread in a batch,
//   once per turn of its event loop, in call order per thread; the view
//   shows a large batch in slices of a few milliseconds, one per turn. The
//   view shows entries as text (never interpreted as markup), each with its
//   level and source, in colours readable on the view's palette (entries
//   already shown are coloured anew, from the event loop, when the view's
//   palette changes); it shows the controls of bidirectional text by their code
//   points ("<U+202E>", without effect) and at most the first 10,000
//   characters (1,000 lines) of a text or source, then "… N more
//   characters". history(),
//   messageLogged() and saves keep each entry whole.
// - Bounded: the widget keeps the newest maximumEntries entries (10,000 by
//   default; 0 keeps all), in history(), in the view (one block each) and in
//   what a save writes; older ones are dropped. The view drops what a
//   delivery of entries will push out of the bound before it shows them,
//   and is trimmed at the end of each turn of the event loop, with a bound
//   of 1,000 or more by a tenth of it (at most 1,000) at a time, since each
//   trim moves all the view keeps; a save brings it up to date. Writing
//   the property with an invalid QVariant (setProperty with None from
//   Python) resets the bound to its default instead of removing it. The queue from other threads
//   holds one less (100,000 when the bound is 0): when producers outrun the
//   widget's thread that far, the oldest waiting entries are dropped and
//   counted, and the batch that follows starts with a warning entry
//   "… N entries dropped" (droppedEntries() sums them).
// - The view follows its end like a terminal: while its vertical scroll bar
//   is at the end (or has nothing to scroll), new entries, trims and resizes
//   that wrap lines anew keep it there; once scrolled away, by the user or
//   by code, the line at its top stays there until the bar is back at the end.
// - _theLog and _theClearAction are public and may be replaced (or set to
//   null) by users of the widget; every member copes with a missing or
//   replaced view or action. The widget follows the objects they point at
//   (see watchFields()): a field whose object is destroyed becomes null.
// - The widget reacts to Qt only through signals and child widgets: it
//   overrides none of QObject's, QWidget's or QPaintDevice's virtuals.
class MIRLVNUI_EXPORT VnMessageUI : public QWidget, public vnutil::VnMessage
{
    Q_OBJECT
    Q_PROPERTY(int maximumEntries READ maximumEntries WRITE setMaximumEntries RESET resetMaximumEntries)

public:
    static constexpr int defaultMaximumEntries = 10000;

    QTextEdit* _theLog;
    QAction* _theClearAction;

    explicit VnMessageUI(QWidget* parent = nullptr);
    ~VnMessageUI() override;

public slots: // reachable by name too (QMetaObject::invokeMethod, string-based connections)
    // Empties the view and the recorded entries, then emits logCleared().
    void clearLog();
    // Asks for a file name (non-native, modal QFileDialog) and writes the
    // log there; cancelling writes nothing.
    void saveLog();
    // Pops up (without blocking) the context menu at pos, given in widget
    // coordinates: _theClearAction and "Save log…", then, after a separator,
    // the actions added to the widget with QWidget::addAction().
    void customMenu(const QPoint& pos);
    // The bound on kept entries; 0 keeps every entry. A negative value is
    // refused with a warning.
    void setMaximumEntries(int maximum);

public:
    // The bound back to defaultMaximumEntries (the property's reset).
    void resetMaximumEntries();
    Q_INVOKABLE int maximumEntries() const;
    // How many entries from other threads were dropped unseen because the
    // queue to the widget's thread was full; safe on any thread.
    Q_INVOKABLE qint64 droppedEntries() const;

public:
    void log(unsigned int level, const char* source, int line, const std::string& text) override;
    std::string typeName() const override;

    // Writes the log atomically, one line per entry (VnSavedLog.h has the
    // format, which reads back into level, source, line and text):
    // on the widget's thread what the view (_theLog) shows, its entries and
    // any text put into it by other means, after bringing it up to date;
    // without a view, or called from another thread, the recorded entries. On
    // failure an existing file is left intact, an error entry naming the path
    // and the reason is logged, logSaveFailed() is emitted, and false is
    // returned. A target that exists but is no regular file (a device, a
    // pipe) is refused that way.
    bool saveLogTo(const QString& path);

    // The recorded entries (plain text, "[level] source:line: text", oldest
    // first) that reached the widget's thread; at most maximumEntries. Safe
    // on any thread.
    QList<QString> history() const;
    // The thread-safe way in for code that may outlive the widget.
    std::shared_ptr<VnLogSink> sink() const;
    // The "Save log…" action of the context menu.
    QAction* saveAction() const;

    // Makes _theLog and _theClearAction follow the objects they point at: a
    // field whose object is destroyed becomes null at once, in the thread
    // that destroys it. The widget follows its own view and action from
    // construction and looks at the fields again before each use; code that
    // stores a new object in a field calls this so that the object is
    // followed from then on. Adds no connection, child or property to the
    // widget itself.
    void watchFields();

    // Told whenever a field stops following an object: the object is being
    // destroyed (the field is null by then; called in the destroying
    // thread), the field was found pointing elsewhere, or the widget is
    // being destroyed. One handler per process, null for none; a binding
    // sets it to let go of what it keeps for such objects.
    using FieldReleaseHandler = void (*)(VnMessageUI* widget, QObject* object, bool destroyed);
    static void setFieldReleaseHandler(FieldReleaseHandler handler);

    // Told first thing in the destructor, in the destroying thread, while
    // the widget is still whole. One handler per process, null for none; a
    // binding sets it to let go of the widget before it comes apart, so
    // that no code of its own (another thread's log(), say) reaches the
    // widget from then on.
    using DestructionHandler = void (*)(VnMessageUI* widget);
    static void setDestructionHandler(DestructionHandler handler);

signals:
    void messageLogged(int level, const QString& text);
    void logCleared();
    void logSaved(const QString& path);
    // A save to path failed; reason says why (the file is left as it was).
    void logSaveFailed(const QString& path, const QString& reason);
    // Emitted by customMenu() with the position it was given (the caller's
    // own object), before the menu pops up.
    void menuRequested(const QPoint& pos);

private:
    friend class LogEntries;
    // On the widget's thread: records what other threads queued, emits
    // messageLogged() for the new entries, and updates the view (see
    // updateView()). `posted`: this is the call asked for by requestDelivery().
    void deliverEntries(bool posted, bool complete);
    // Records an entry logged on the widget's thread and announces it.
    void recordHere(LogEntry& entry);
    void announce(const LogEntry& entry);
    // Records what other threads queued and announces it; false when a slot
    // of messageLogged() deleted the widget.
    bool announceQueued();
    // Shows recorded entries the view does not show yet: all of them
    // (complete), or as many as a short slice of time allows, asking for
    // another delivery for the rest; then trims the view to the bound (trim).
    void updateView(bool complete, bool trim);
    // watchFields(); false when following a field's object destroyed the
    // widget (a Python subclass's connectNotify can), so that a member stops.
    bool followFields();

    struct Private;
    std::unique_ptr<Private> d;
};
