// libMirlVnUI: the host application's message-log widget.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>

#include "vnutil/VnMessage.h"

#if defined(MIRLVNUI_BUILD)
#define MIRLVNUI_EXPORT __attribute__((visibility("default")))
#else
#define MIRLVNUI_EXPORT
#endif

class QAction;
class QPoint;
class QTextEdit;

// A message log: a read-only text view that shows every message logged to it.
//
// - log() may be called from any thread; entries reach the view on the
//   widget's thread in call order per thread. Text is shown HTML-escaped,
//   with its level and source.
// - _theLog and _theClearAction are public and may be replaced (or set to
//   null) by users of the widget; every member copes with a missing or
//   replaced view or action. The widget follows the objects they point at
//   (see watchFields()): a field whose object is destroyed becomes null.
// - The widget reacts to Qt only through signals and child widgets: it
//   overrides none of QObject's, QWidget's or QPaintDevice's virtuals.
class MIRLVNUI_EXPORT VnMessageUI : public QWidget, public vnutil::VnMessage
{
    Q_OBJECT

public:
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

public:
    void log(unsigned int level, const char* source, int line, const std::string& text) override;
    std::string typeName() const override;

    // Writes what the view (_theLog) shows as plain text, atomically; without
    // a view, the recorded entries, one per line. On failure an existing file
    // is left intact, an error entry naming the path and the reason is
    // logged, logSaveFailed() is emitted, and false is returned. A target
    // that exists but is no regular file (a device, a pipe) is refused that way.
    bool saveLogTo(const QString& path);

    // The recorded entries (plain text, oldest first) that reached the widget's thread.
    QList<QString> history() const;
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
    // watchFields(); false when following a field's object destroyed the
    // widget (a Python subclass's connectNotify can), so that a member stops.
    bool followFields();
    void appendEntry(unsigned int level, const QString& source, int line, const QString& text);

    struct Private;
    std::unique_ptr<Private> d;
};
