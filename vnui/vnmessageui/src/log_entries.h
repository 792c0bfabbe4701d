// The entries of a VnMessageUI, shared between the threads that log to it
// and the widget's own thread: the recorded entries (bounded), the queue of
// entries from other threads (bounded), and what was dropped from it.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "VnMessageUI.h"

class QThread;

// One entry as the widget keeps it.
struct LogEntry
{
    QString plain;   // "[level] source:line: text", as history() gives it
    QString source;
    unsigned int level = 0;
    int line = 0;
    int textStart = 0; // where the text starts in plain

    static LogEntry make(unsigned int level, const char* source, int line, const std::string& text);
    static LogEntry make(unsigned int level, const QString& source, const QString& text);
    // From its line as formatLine() makes it (UTF-8), whose last textBytes are the text.
    static LogEntry fromLine(unsigned int level, QString source, int line, const char* formatted, int size,
                             int textBytes);
    QString text() const { return plain.mid(textStart); }
};

// Entries from other threads while they wait for the widget's thread:
// each one's line, formatted by the thread that logged it, and its source,
// as UTF-8 bytes in one buffer with the others'. The queue owns the buffer
// and reuses it from batch to batch, and the widget's thread makes the
// strings it keeps: a logging thread's own allocations for an entry live
// only until the entry is queued, and that thread frees them itself. (glibc
// gives each thread an arena of its own, and memory that another thread
// frees later leaves the logging thread's arena holding its high-water mark:
// with 8 threads flooding the log, megabytes each.)
class QueuedEntries
{
public:
    std::size_t size() const { return m_places.size() - m_first; }
    // Appends the batch's entries but its first `skip`.
    void append(const VnLogBatch& batch, std::size_t skip);
    // Forgets the oldest entry.
    void dropOldest();
    // Empties the queue, keeping its buffers for the next entries.
    void clear();
    // Makes room for as many entries and bytes as other has room for.
    void reserveAsMuchAs(const QueuedEntries& other);
    // Appends the entries, oldest first, as the widget keeps them.
    void appendTo(std::vector<LogEntry>* out) const;
    void swap(QueuedEntries& other) noexcept;

private:
    using Place = VnLogBatch::Place;
    std::vector<char> m_bytes;
    std::vector<Place> m_places;
    std::size_t m_first = 0;     // the places before it were dropped
    std::size_t m_firstByte = 0; // where the bytes of m_places[m_first] start
};

// Carries delivery requests from logging threads to the widget's thread.
// Its queued connection's slot is made once, on the widget's thread, so a
// request allocates nothing of ours that the widget's thread then reads:
// Qt queues the call itself.
class DeliveryCourier final : public QObject
{
    Q_OBJECT
signals:
    void requested();
};

class LogEntries final : public VnLogSink
{
public:
    // Entries from other threads wait for the widget's thread in a queue
    // this long when the bound is 0 (unlimited).
    static constexpr std::size_t unboundedQueueLimit = 100000;

    LogEntries(VnMessageUI* owner, int maximum);

    void log(unsigned int level, const char* source, int line, const std::string& text) override;
    std::string typeName() const override;
    QList<QString> history() const override;
    bool alive() const override;
    void logBatch(VnLogBatch& batch) override;

    // Queues an entry logged on another thread for the widget's thread.
    void queue(unsigned int level, const char* source, int line, const std::string& text);

    // The rest is for the widget's thread.

    // Records an entry made there; false when the widget is gone.
    bool record(LogEntry entry);
    // Asks for one call of the widget's deliverEntries() on its thread,
    // unless one is asked for already.
    void requestDelivery();
    // The asked-for call of deliverEntries() has begun: later entries ask again.
    void deliveryStarted();
    // Moves the queued entries into the recorded ones, led by a notice of
    // what was dropped; returns them (the caller announces them).
    std::vector<LogEntry> deliver();
    // Entries recorded since serial `from` (those still kept), at most
    // `limit`, oldest first; `*next` is the serial after the last returned.
    std::vector<LogEntry> recordedSince(qint64 from, std::size_t limit, qint64* next) const;
    // How many of the entries recorded since serial `from` are still kept.
    std::size_t keptSince(qint64 from) const;
    qint64 nextSerial() const;
    std::vector<LogEntry> all() const;
    void clear();
    void setMaximum(int maximum);
    int maximum() const;
    qint64 dropped() const;
    // Called as the widget is destroyed: nothing is recorded or queued afterwards.
    void detach();

private:
    void trimLocked(std::size_t room = 0);
    std::size_t queueLimitLocked() const;
    void requestDeliveryLocked();

    mutable std::mutex m_mutex;
    VnMessageUI* m_owner; // null once detached
    std::atomic<bool> m_alive{true}; // m_owner != null, read without the lock
    QThread* m_ownerThread;
    std::deque<LogEntry> m_recorded;
    qint64 m_nextSerial = 0; // serial of the next recorded entry
    QueuedEntries m_queued;
    QueuedEntries m_spare; // the buffers of the batch last delivered, for the next one
    qint64 m_droppedSinceDelivery = 0;
    qint64 m_droppedTotal = 0;
    bool m_deliveryPosted = false;
    DeliveryCourier m_courier;
    int m_maximum;
};
