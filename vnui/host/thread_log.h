// Entries that threads other than the application's log to the host's log:
// each thread collects its own in a batch, in its order, and hands the batch
// to the log's sink in one go. A batch is handed over when it is full, when
// its oldest entry is about a millisecond old (at the thread's next entry,
// or by a timer on the application's thread for a thread that logs no more),
// when the thread ends, and when the host ends its event loop.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class VnLogSink;

namespace threadlog {

// Makes the timer that hands over the batches of threads that stopped
// logging; on the application's thread, before other threads log.
void prepare();
// Adds an entry to the calling thread's batch for `sink`; true when the
// batch is due to be handed over (handOver()). Never blocks for long: the
// batch's own lock is shared only with handOver() and handOverAll().
bool add(const std::shared_ptr<VnLogSink>& sink, unsigned int level, const char* source, const std::string& text);
// Hands the calling thread's batch to its sink.
void handOver();
// Held by a thread while it takes the interpreter lock back after a
// handOver() without it, so that the logging threads retake it one at a
// time: the lock's own waiters are then that one and the threads running
// other Python code, and the GUI thread's callbacks wait for the lock among
// few. (With all of them waiting, a woken waiter often lost the lock to one
// arriving, and the GUI thread's 10 ms timer ran 80 to 140 ms late; a pause
// off the lock after each hand-over did not change that.) Only ever taken
// without the interpreter lock held.
std::mutex& retakeTurn();
// Hands every thread's batch to its sink; any thread.
void handOverAll();

// Something that hands the calling thread's batch over when it is destroyed
// (the thread's end as its runtime sees it, before a join() returns), and
// keeps the batch alive meanwhile.
struct ThreadEnd
{
    ~ThreadEnd();
    std::shared_ptr<void> batch;
};
// Null when the calling thread has no batch yet.
ThreadEnd* newThreadEnd();

} // namespace threadlog
