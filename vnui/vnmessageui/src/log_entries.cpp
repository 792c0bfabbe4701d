#include "log_entries.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <algorithm>

namespace {

bool breaksLines(QChar c)
{
    const ushort u = c.unicode();
    return u == '\n' || u == '\r' || u == QChar::ParagraphSeparator || u == 0xfdd0 || u == 0xfdd1;
}

// The text as one block of a text document shows it: "\r\n", "\r", "\n" and
// the paragraph separator each become one line break inside the block
// (QTextCursor::insertText would start a new block at each), and the frame
// markers are replaced. Null when the text can be shown as it is.
QString shownInOneBlock(const QString& text)
{
    if (std::none_of(text.begin(), text.end(), breaksLines))
        return QString();
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!breaksLines(c)) {
            out += c;
        } else if (c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QChar(QChar::LineSeparator);
        }
    }
    return out;
}

// The source as a QString, shared by the entries a thread logs from one
// source in a row (most do), rather than one copy each.
QString sharedSource(const char* source)
{
    thread_local std::string lastBytes;
    thread_local QString last;
    const char* bytes = source ? source : "";
    if (lastBytes != bytes || last.isNull()) {
        lastBytes = bytes;
        last = QString::fromUtf8(bytes);
    }
    return last;
}

} // namespace

LogEntry LogEntry::make(unsigned int level, const char* source, int line, const std::string& text)
{
    LogEntry entry;
    entry.plain = QString::fromStdString(vnutil::VnMessage::formatLine(level, source, line, text));
    entry.source = sharedSource(source);
    const QString qtext = QString::fromStdString(text);
    entry.textStart = entry.plain.size() - qtext.size();
    entry.display = shownInOneBlock(qtext);
    entry.level = level;
    entry.line = entry.source.isEmpty() ? 0 : std::max(line, 0);
    return entry;
}

LogEntry LogEntry::make(unsigned int level, const QString& source, const QString& text)
{
    return make(level, source.toUtf8().constData(), 0, text.toStdString());
}

LogEntries::LogEntries(VnMessageUI* owner, int maximum)
    : m_owner(owner), m_ownerThread(owner->thread()), m_maximum(maximum)
{
}

void LogEntries::log(unsigned int level, const char* source, int line, const std::string& text)
{
    LogEntry entry = LogEntry::make(level, source, line, text); // formatted before the lock is taken
    if (QThread::currentThread() != m_ownerThread) {
        queue(std::move(entry));
        return;
    }
    VnMessageUI* owner;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        owner = m_owner;
    }
    // On the widget's thread nobody else can destroy it meanwhile.
    if (owner)
        owner->recordHere(entry);
}

void LogEntries::queue(LogEntry entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owner)
        return;
    m_queued.push_back(std::move(entry));
    if (m_queued.size() > queueLimitLocked()) {
        m_queued.pop_front();
        ++m_droppedSinceDelivery;
        ++m_droppedTotal;
    }
    requestDeliveryLocked(); // under the lock: the widget cannot be destroyed meanwhile
}

std::string LogEntries::typeName() const
{
    return "VnLogSink";
}

QList<QString> LogEntries::history() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<QString> out;
    out.reserve(int(m_recorded.size()));
    for (const LogEntry& entry : m_recorded)
        out.append(entry.plain);
    return out;
}

bool LogEntries::alive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owner != nullptr;
}

bool LogEntries::record(LogEntry entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owner)
        return false;
    m_recorded.push_back(std::move(entry));
    ++m_nextSerial;
    trimLocked();
    requestDeliveryLocked(); // for the view
    return true;
}

void LogEntries::requestDelivery()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    requestDeliveryLocked();
}

void LogEntries::requestDeliveryLocked()
{
    if (m_deliveryPosted || !m_owner)
        return;
    m_deliveryPosted = true;
    VnMessageUI* owner = m_owner;
    // Discarded with the widget if it is destroyed first.
    QMetaObject::invokeMethod(owner, [owner] { owner->deliverEntries(true, false); }, Qt::QueuedConnection);
}

void LogEntries::deliveryStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deliveryPosted = false;
}

std::vector<LogEntry> LogEntries::deliver()
{
    std::deque<LogEntry> queued;
    qint64 dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_owner)
            return {};
        queued.swap(m_queued);
        dropped = std::exchange(m_droppedSinceDelivery, 0);
    }
    std::vector<LogEntry> delivered;
    delivered.reserve(queued.size() + 1);
    if (dropped > 0) {
        const QString text = dropped == 1 ? QStringLiteral("… 1 entry dropped")
                                          : QStringLiteral("… %1 entries dropped").arg(dropped);
        delivered.push_back(LogEntry::make(vnutil::VnMessage::Warning, QStringLiteral("VnMessageUI"), text));
    }
    for (LogEntry& entry : queued) {
        // Copied here: the entries the widget keeps then live in this
        // thread's memory, and each logging thread's own allocator gets its
        // memory back as soon as its entries are delivered.
        entry.plain = QString(entry.plain.constData(), entry.plain.size());
        if (!entry.display.isNull())
            entry.display = QString(entry.display.constData(), entry.display.size());
        delivered.push_back(std::move(entry));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const LogEntry& entry : delivered)
        m_recorded.push_back(entry);
    m_nextSerial += qint64(delivered.size());
    trimLocked();
    return delivered;
}

std::vector<LogEntry> LogEntries::recordedSince(qint64 from, std::size_t limit, qint64* next) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 first = m_nextSerial - qint64(m_recorded.size());
    from = std::max(from, first);
    const std::size_t count = std::min(limit, std::size_t(m_nextSerial - from));
    const auto begin = m_recorded.begin() + (from - first);
    *next = from + qint64(count);
    return std::vector<LogEntry>(begin, begin + qint64(count));
}

qint64 LogEntries::nextSerial() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextSerial;
}

std::vector<LogEntry> LogEntries::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<LogEntry>(m_recorded.begin(), m_recorded.end());
}

void LogEntries::clear()
{
    std::deque<LogEntry> recorded, queued; // freed after the lock is given up
    std::lock_guard<std::mutex> lock(m_mutex);
    recorded.swap(m_recorded);
    queued.swap(m_queued);
    m_droppedSinceDelivery = 0;
}

void LogEntries::setMaximum(int maximum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maximum = maximum;
    trimLocked();
    while (m_queued.size() > queueLimitLocked())
        m_queued.pop_front(); // beyond the new bound anyway: not counted as dropped
}

int LogEntries::maximum() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maximum;
}

qint64 LogEntries::dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedTotal;
}

void LogEntries::detach()
{
    std::deque<LogEntry> recorded, queued;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = nullptr;
    recorded.swap(m_recorded);
    queued.swap(m_queued);
}

void LogEntries::trimLocked()
{
    if (m_maximum <= 0)
        return;
    while (m_recorded.size() > std::size_t(m_maximum))
        m_recorded.pop_front();
}

std::size_t LogEntries::queueLimitLocked() const
{
    // One less than the bound: the notice of a drop leads the batch and is kept with it.
    if (m_maximum <= 0)
        return unboundedQueueLimit;
    return m_maximum > 1 ? std::size_t(m_maximum) - 1 : 1;
}
