#include "log_entries.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <algorithm>
#include <cstring>

namespace {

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
    const std::string formatted = vnutil::VnMessage::formatLine(level, source, line, text);
    return fromLine(level, sharedSource(source), line, formatted.data(), int(formatted.size()), int(text.size()));
}

LogEntry LogEntry::fromLine(unsigned int level, QString source, int line, const char* formatted, int size,
                            int textBytes)
{
    LogEntry entry;
    entry.plain = QString::fromUtf8(formatted, size);
    // The line's head ends in ASCII (": " or "] "), where UTF-8 decoding
    // starts afresh: the text decodes alike alone or in the line.
    const int headBytes = size - textBytes;
    const bool asciiHead = std::all_of(formatted, formatted + headBytes, [](char c) { return uchar(c) < 0x80; });
    entry.textStart = asciiHead ? headBytes : QString::fromUtf8(formatted, headBytes).size();
    entry.source = std::move(source);
    entry.level = level;
    entry.line = entry.source.isEmpty() ? 0 : std::max(line, 0);
    return entry;
}

LogEntry LogEntry::make(unsigned int level, const QString& source, const QString& text)
{
    return make(level, source.toUtf8().constData(), 0, text.toStdString());
}

void VnLogBatch::add(unsigned int level, const char* source, int line, const std::string& text)
{
    const std::string formatted = vnutil::VnMessage::formatLine(level, source, line, text);
    const std::size_t sourceBytes = source ? std::strlen(source) : 0;
    m_places.push_back(Place{int(formatted.size()), int(text.size()), int(sourceBytes), line, level});
    m_bytes.insert(m_bytes.end(), formatted.begin(), formatted.end());
    m_bytes.insert(m_bytes.end(), source, source + sourceBytes);
}

void VnLogBatch::clear()
{
    m_bytes.clear();
    m_places.clear();
}

void QueuedEntries::append(const VnLogBatch& batch, std::size_t skip)
{
    const auto& places = batch.places();
    if (skip >= places.size())
        return;
    std::size_t firstByte = 0;
    for (std::size_t i = 0; i < skip; ++i)
        firstByte += std::size_t(places[i].lineBytes) + std::size_t(places[i].sourceBytes);
    m_places.insert(m_places.end(), places.begin() + std::ptrdiff_t(skip), places.end());
    m_bytes.insert(m_bytes.end(), batch.bytes().begin() + std::ptrdiff_t(firstByte), batch.bytes().end());
}

void QueuedEntries::dropOldest()
{
    const Place& oldest = m_places[m_first++];
    m_firstByte += std::size_t(oldest.lineBytes) + std::size_t(oldest.sourceBytes);
    // The dropped entries' bytes are moved out once they are a quarter of
    // the kept ones: the buffers stay within 1.25 times what is kept, at
    // the cost of about four entries moved per entry dropped.
    if (m_first < 64 || m_first < size() / 4)
        return;
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(m_firstByte));
    m_places.erase(m_places.begin(), m_places.begin() + std::ptrdiff_t(m_first));
    m_first = 0;
    m_firstByte = 0;
}

void QueuedEntries::reserveAsMuchAs(const QueuedEntries& other)
{
    m_bytes.reserve(other.m_bytes.capacity());
    m_places.reserve(other.m_places.capacity());
}

void QueuedEntries::clear()
{
    m_bytes.clear();
    m_places.clear();
    m_first = 0;
    m_firstByte = 0;
}

void QueuedEntries::appendTo(std::vector<LogEntry>* out) const
{
    const char* bytes = m_bytes.data() + m_firstByte;
    QString source; // shared by the entries of one source in a row
    QByteArray sourceBytes;
    for (auto place = m_places.begin() + std::ptrdiff_t(m_first); place != m_places.end(); ++place) {
        const char* sourceStart = bytes + place->lineBytes;
        if (source.isNull() || sourceBytes.size() != place->sourceBytes
            || std::memcmp(sourceBytes.constData(), sourceStart, std::size_t(place->sourceBytes)) != 0) {
            sourceBytes = QByteArray(sourceStart, place->sourceBytes);
            source = QString::fromUtf8(sourceBytes);
        }
        out->push_back(LogEntry::fromLine(place->level, source, place->line, bytes, place->lineBytes,
                                          place->textBytes));
        bytes = sourceStart + place->sourceBytes;
    }
}

void QueuedEntries::swap(QueuedEntries& other) noexcept
{
    m_bytes.swap(other.m_bytes);
    m_places.swap(other.m_places);
    std::swap(m_first, other.m_first);
    std::swap(m_firstByte, other.m_firstByte);
}

LogEntries::LogEntries(VnMessageUI* owner, int maximum)
    : m_owner(owner), m_ownerThread(owner->thread()), m_maximum(maximum)
{
    // Queued even on the widget's thread; dropped with the widget, and so
    // is a request still waiting.
    QObject::connect(
        &m_courier, &DeliveryCourier::requested, owner, [owner] { owner->deliverEntries(true, false); },
        Qt::QueuedConnection);
}

void LogEntries::log(unsigned int level, const char* source, int line, const std::string& text)
{
    if (QThread::currentThread() != m_ownerThread) {
        queue(level, source, line, text);
        return;
    }
    LogEntry entry = LogEntry::make(level, source, line, text);
    VnMessageUI* owner;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        owner = m_owner;
    }
    // On the widget's thread nobody else can destroy it meanwhile.
    if (owner)
        owner->recordHere(entry);
}

void LogEntries::queue(unsigned int level, const char* source, int line, const std::string& text)
{
    // Formatted before the lock is taken, into this thread's own buffers.
    thread_local VnLogBatch one;
    one.add(level, source, line, text);
    logBatch(one);
}

void LogEntries::logBatch(VnLogBatch& batch)
{
    if (batch.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_owner) {
            // The oldest waiting entries beyond the queue's limit are dropped:
            // first those queued before, then the batch's own first ones,
            // which are never copied.
            const std::size_t limit = queueLimitLocked();
            const std::size_t total = m_queued.size() + batch.size();
            const std::size_t excess = total > limit ? total - limit : 0;
            const std::size_t fromQueue = std::min(excess, m_queued.size());
            for (std::size_t i = 0; i < fromQueue; ++i)
                m_queued.dropOldest();
            m_queued.append(batch, excess - fromQueue);
            m_droppedSinceDelivery += qint64(excess);
            m_droppedTotal += qint64(excess);
            requestDeliveryLocked(); // under the lock: the widget cannot be destroyed meanwhile
        }
    }
    batch.clear();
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
    return m_alive.load(std::memory_order_acquire);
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
    emit m_courier.requested();
}

void LogEntries::deliveryStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deliveryPosted = false;
}

std::vector<LogEntry> LogEntries::deliver()
{
    QueuedEntries queued;
    std::vector<LogEntry> delivered;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owner)
        return {};
    queued.swap(m_queued);
    // The next entries go into the last batch's buffers, grown here to this
    // batch's size: growing them is then rarely left to a logging thread.
    m_queued.swap(m_spare);
    m_queued.reserveAsMuchAs(queued);
    const qint64 dropped = std::exchange(m_droppedSinceDelivery, 0);
    const std::size_t count = queued.size() + (dropped > 0 ? 1 : 0);
    // The recorded entries that the batch pushes out of the bound go first,
    // and the batch's strings take their memory. All under the lock, which
    // keeps history() whole for other threads (the thread making the batch
    // never waits for another meanwhile).
    trimLocked(count);
    delivered.reserve(count);
    if (dropped > 0) {
        const QString text = dropped == 1 ? QStringLiteral("… 1 entry dropped")
                                          : QStringLiteral("… %1 entries dropped").arg(dropped);
        delivered.push_back(LogEntry::make(vnutil::VnMessage::Warning, QStringLiteral("VnMessageUI"), text));
    }
    queued.appendTo(&delivered);
    queued.clear();
    m_spare.swap(queued);
    for (const LogEntry& entry : delivered)
        m_recorded.push_back(entry);
    m_nextSerial += qint64(delivered.size());
    trimLocked(); // a bound of 1 keeps the batch's last entry alone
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

std::size_t LogEntries::keptSince(qint64 from) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 first = m_nextSerial - qint64(m_recorded.size());
    return std::size_t(m_nextSerial - std::max(from, first));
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
    std::deque<LogEntry> recorded; // freed after the lock is given up
    std::lock_guard<std::mutex> lock(m_mutex);
    recorded.swap(m_recorded);
    m_queued.clear();
    m_droppedSinceDelivery = 0;
}

void LogEntries::setMaximum(int maximum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maximum = maximum;
    trimLocked();
    while (m_queued.size() > queueLimitLocked())
        m_queued.dropOldest(); // beyond the new bound anyway: not counted as dropped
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
    std::deque<LogEntry> recorded;
    QueuedEntries queued, spare;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = nullptr;
    m_alive.store(false, std::memory_order_release);
    recorded.swap(m_recorded);
    queued.swap(m_queued);
    spare.swap(m_spare);
}

void LogEntries::trimLocked(std::size_t room)
{
    // Keeps room for that many entries more within the bound.
    if (m_maximum <= 0)
        return;
    const std::size_t keep = room < std::size_t(m_maximum) ? std::size_t(m_maximum) - room : 0;
    while (m_recorded.size() > keep)
        m_recorded.pop_front();
}

std::size_t LogEntries::queueLimitLocked() const
{
    // One less than the bound: the notice of a drop leads the batch and is kept with it.
    if (m_maximum <= 0)
        return unboundedQueueLimit;
    return m_maximum > 1 ? std::size_t(m_maximum) - 1 : 1;
}
