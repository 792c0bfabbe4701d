#include "VnMessageUI.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <QtCore/QThread>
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

void fieldReleased(VnMessageUI* widget, QObject* object, bool destroyed)
{
    if (!object)
        return;
    if (VnMessageUI::FieldReleaseHandler handler = fieldReleaseHandler.load())
        handler(widget, object, destroyed);
}

// Follows what `field` points at now; a no-op while that is what it followed.
// False when the widget was destroyed meanwhile: connect() tells the target
// (connectNotify), which may be a Python subclass that deletes the widget.
template <typename T>
bool follow(VnMessageUI* widget, T* VnMessageUI::*field, FieldWatch& watch)
{
    QObject* target = widget->*field;
    if (target == watch.object && (!target || watch.gone)) // a connection drops when its sender dies
        return true;
    QObject* previous = std::exchange(watch.object, target);
    QObject::disconnect(std::exchange(watch.gone, {}));
    if (previous != target)
        fieldReleased(widget, previous, false);
    if (!target)
        return true;
    QPointer<VnMessageUI> alive(widget);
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

struct VnMessageUI::Private
{
    QList<QString> history;
    QAction* saveAction = nullptr;
    FieldWatch logWatch;
    FieldWatch clearActionWatch;
};

namespace {

const char* levelColor(unsigned int level)
{
    switch (level) {
    case vnutil::VnMessage::Debug: return "#707070";
    case vnutil::VnMessage::Warning: return "#b06000";
    case vnutil::VnMessage::Error: return "#c00000";
    default: return "#000000";
    }
}

} // namespace

VnMessageUI::VnMessageUI(QWidget* parent)
    : QWidget(parent), _theLog(new QTextEdit(this)), _theClearAction(new QAction(tr("Clear"), this)),
      d(new Private)
{
    setObjectName(QStringLiteral("VnMessageUI"));
    _theLog->setReadOnly(true);
    _theLog->setContextMenuPolicy(Qt::NoContextMenu);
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
    return follow(this, &VnMessageUI::_theLog, d->logWatch)
        && follow(this, &VnMessageUI::_theClearAction, d->clearActionWatch);
}

void VnMessageUI::setFieldReleaseHandler(FieldReleaseHandler handler)
{
    fieldReleaseHandler.store(handler);
}

std::string VnMessageUI::typeName() const
{
    return "VnMessageUI";
}

void VnMessageUI::log(unsigned int level, const char* source, int line, const std::string& text)
{
    const QString qsource = QString::fromUtf8(source ? source : "");
    const QString qtext = QString::fromStdString(text);
    if (QThread::currentThread() == thread()) {
        appendEntry(level, qsource, line, qtext);
        return;
    }
    // Off-thread: queue to the widget's thread. Posted events keep their
    // order per sending thread, and an entry still queued when the widget is
    // destroyed is discarded with it.
    QMetaObject::invokeMethod(
        this, [this, level, qsource, line, qtext] { appendEntry(level, qsource, line, qtext); },
        Qt::QueuedConnection);
}

void VnMessageUI::appendEntry(unsigned int level, const QString& source, int line,
                              const QString& text)
{
    if (!followFields())
        return;
    const QString plain = QString::fromStdString(
        formatLine(level, source.toUtf8().constData(), line, text.toStdString()));
    d->history.append(plain);

    if (_theLog) {
        QString where = source.toHtmlEscaped();
        if (line > 0 && !where.isEmpty())
            where += QLatin1Char(':') + QString::number(line);
        QString html = QStringLiteral("<span style=\"color:%1\">[%2]</span> ")
                           .arg(QLatin1String(levelColor(level)),
                                QString::fromStdString(levelName(level)));
        if (!where.isEmpty())
            html += QStringLiteral("<b>%1</b>: ").arg(where);
        // Escaped: the message's own characters are shown, never interpreted;
        // and kept as they are (spaces, tabs, indentation), so the view shows,
        // and a save writes, the entry's own text.
        html += QStringLiteral("<span style=\"white-space:pre-wrap\">%1</span>")
                    .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br/>")));
        _theLog->append(html);
    }
    emit messageLogged(int(level), text);
}

void VnMessageUI::clearLog()
{
    if (!followFields())
        return;
    d->history.clear();
    if (_theLog)
        _theLog->clear();
    emit logCleared();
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

namespace {

// What a save writes: the view's text as the user sees it, or, with no view,
// the recorded entries; one line each, every line ended.
QByteArray savedText(const QTextEdit* view, const QList<QString>& history)
{
    QString text = view ? view->toPlainText() : QStringList(history).join(QLatin1Char('\n'));
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    return text.toUtf8();
}

} // namespace

bool VnMessageUI::saveLogTo(const QString& path)
{
    auto fail = [this, &path](const QString& reason) {
        log(Error, "VnMessageUI", 0, QStringLiteral("cannot save log to %1: %2").arg(path, reason).toStdString());
        emit logSaveFailed(path, reason);
        return false;
    };
    // QSaveFile writes a file beside the target and renames it over the
    // target, which would replace a device, pipe or socket (/dev/full, say)
    // with a plain file: such targets are refused and left as they are.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return fail(tr("not a regular file"));
    if (!followFields())
        return false;
    const QByteArray text = savedText(_theLog, d->history);
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(text) == text.size();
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
    return d->history;
}

QAction* VnMessageUI::saveAction() const
{
    return d->saveAction;
}
