#include "thread_log.h"

#include <VnMessageUI.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace threadlog {

namespace {

using Clock = std::chrono::steady_clock;

// A batch is handed over at this many entries, or once its oldest entry is
// this old.
constexpr std::size_t fullBatch = 256;
constexpr auto batchAge = std::chrono::milliseconds(1);

struct Batch
{
    Batch();
    ~Batch();
    std::mutex mutex;
    std::shared_ptr<VnLogSink> sink;
    VnLogBatch entries;
    Clock::time_point oldest;
};

// Every thread's batch, for the timer and for handOverAll(). Never
// destroyed: threads may end after static destruction.
struct Registry
{
    std::mutex mutex;
    std::vector<Batch*> batches;
};

// Hands a batch's entries to its sink; with its lock held.
void emptyLocked(VnLogBatch& entries, VnLogSink* sink)
{
    if (entries.empty())
        return;
    if (sink)
        sink->logBatch(entries);
    else
        entries.clear();
}

Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

Batch::Batch()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().batches.push_back(this);
}

Batch::~Batch()
{
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto& all = registry().batches;
        all.erase(std::find(all.begin(), all.end(), this));
    }
    emptyLocked(entries, sink.get());
}

void handOver(Batch& batch)
{
    std::lock_guard<std::mutex> lock(batch.mutex);
    emptyLocked(batch.entries, batch.sink.get());
}

// The timer on the application's thread that hands over the batches of
// threads that stopped logging. Armed by a batch's first entry; it goes on
// every millisecond while some batch holds entries.
class Sweeper
{
public:
    // Makes the timer; on the application's thread.
    void prepare();
    // Arms the timer unless it is armed; any thread.
    void arm();

private:
    void sweep();
    std::atomic<QTimer*> m_timer{nullptr}; // lives in the application's thread
    std::atomic<bool> m_armed{false};
};

Sweeper& sweeper()
{
    static Sweeper* instance = new Sweeper; // as the registry
    return *instance;
}

void Sweeper::prepare()
{
    if (m_timer.load())
        return;
    // Made and connected on the application's thread: a logging thread
    // then only asks Qt to start it, and nothing of ours that it allocated
    // is read there.
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, [this] { sweep(); });
    m_timer.store(timer);
}

void Sweeper::arm()
{
    if (m_armed.exchange(true))
        return;
    QTimer* timer = m_timer.load();
    if (!timer)
        return; // no event loop to sweep: handed over at the next entry due
    QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection, Q_ARG(int, 1));
}

void Sweeper::sweep()
{
    // Reset first: a batch that gets its first entry from here on arms again.
    m_armed.store(false);
    bool waiting = false;
    const Clock::time_point due = Clock::now() - batchAge;
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (Batch* batch : registry().batches) {
        std::lock_guard<std::mutex> batchLock(batch->mutex);
        if (batch->entries.empty())
            continue;
        if (batch->oldest <= due)
            emptyLocked(batch->entries, batch->sink.get());
        else
            waiting = true;
    }
    if (waiting && !m_armed.exchange(true))
        m_timer.load()->start(1);
}

// The calling thread's batch, made on its first entry and destroyed (its
// rest handed over) at the thread's end at the latest. Shared with the
// thread's ThreadEnd, which may be destroyed on another thread.
thread_local std::shared_ptr<Batch> ownBatch;

} // namespace

bool add(const std::shared_ptr<VnLogSink>& sink, unsigned int level, const char* source, const std::string& text)
{
    if (!ownBatch)
        ownBatch = std::make_shared<Batch>();
    Batch& batch = *ownBatch;
    const Clock::time_point now = Clock::now();
    bool first = false;
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (batch.sink != sink) {
            emptyLocked(batch.entries, batch.sink.get());
            batch.sink = sink;
        }
        first = batch.entries.empty();
        if (first)
            batch.oldest = now;
        batch.entries.add(level, source, 0, text);
        due = batch.entries.size() >= fullBatch || now - batch.oldest >= batchAge;
    }
    if (first && !due)
        sweeper().arm();
    return due;
}

void prepare()
{
    sweeper().prepare();
}

void handOver()
{
    if (ownBatch)
        handOver(*ownBatch);
}

void handOverAll()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (Batch* batch : registry().batches)
        handOver(*batch);
}

std::mutex& retakeTurn()
{
    static std::mutex* turn = new std::mutex; // as the registry
    return *turn;
}

ThreadEnd::~ThreadEnd()
{
    if (batch)
        handOver(*std::static_pointer_cast<Batch>(batch));
}

ThreadEnd* newThreadEnd()
{
    return ownBatch ? new ThreadEnd{ownBatch} : nullptr;
}

} // namespace threadlog
