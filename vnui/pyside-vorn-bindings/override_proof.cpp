// The lock-free "no override" proof (override_proof.h): the record, its
// check, and the readers' registry that lets forget() wait out every thread
// that may still be reading a record.
#include "override_proof.h"

#include <basewrapper.h>
#include <autodecref.h>
#include <signature.h>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch {

namespace {

// ---------------------------------------------------------------------------
// Readers. A thread announces the record it reads in its ReaderState with a
// plain store; forget() makes every thread's stores visible at once with an
// expedited membarrier (a barrier on each CPU running one of our threads)
// and then waits for each thread that still names the record. A reader that
// announced itself after that barrier sees the record already withdrawn.

std::mutex registryMutex;
std::vector<detail::ReaderState*> registry;

// Takes this thread's state out of the registry when the thread ends.
struct Enrolment
{
    ~Enrolment()
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry.erase(std::remove(registry.begin(), registry.end(), &detail::t_reader), registry.end());
        detail::t_reader.enrolled = false;
        detail::t_reader.exited = true;
    }
};
thread_local Enrolment t_enrolment;

bool registerBarrier()
{
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Whether forget() can wait out readers; without it nothing is recorded.
bool barrierAvailable()
{
    static const bool available = registerBarrier();
    return available;
}

void waitForReaders(const void* record)
{
    syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    std::lock_guard<std::mutex> lock(registryMutex);
    for (detail::ReaderState* reader : registry) {
        while (reader->reading.load(std::memory_order_acquire) == record)
            std::this_thread::yield();
    }
}

// Called by the interpreter's atexit machinery as it begins to finalize.
PyObject* switchProofsOff(PyObject*, PyObject*)
{
    detail::proofsOff.store(true, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyMethodDef switchProofsOffDef = {"_vnmessageui_proofs_off", switchProofsOff, METH_NOARGS, nullptr};

// Under the lock, once: proofs end where finalization begins.
bool watchFinalization()
{
    Shiboken::AutoDecRef atexit(PyImport_ImportModule("atexit"));
    Shiboken::AutoDecRef function(atexit.isNull() ? nullptr : PyCFunction_New(&switchProofsOffDef, nullptr));
    Shiboken::AutoDecRef registered(function.isNull() ? nullptr
                                                      : PyObject_CallMethod(atexit, "register", "O", function.object()));
    if (registered.isNull()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// Set once, by prepare() at the module's import. Not a static made at the
// first proof: its atexit import gives the interpreter lock up, and another
// thread that then reached the first proof would wait for that static while
// holding the lock the import needs back.
std::atomic<bool> proofsPossible{false};

// The main thread's identity (PyThread_get_thread_ident), as prepare() found
// it: its thread state is detail::mainThreadState.
std::atomic<unsigned long> mainThreadIdent{0};

// Under the lock: whether this is the interpreter's main thread
// (threading.main_thread()).
bool onMainThread()
{
    Shiboken::AutoDecRef threading(PyImport_ImportModule("threading"));
    Shiboken::AutoDecRef main(threading.isNull() ? nullptr : PyObject_CallMethod(threading, "main_thread", nullptr));
    Shiboken::AutoDecRef ident(main.isNull() ? nullptr : PyObject_GetAttrString(main, "ident"));
    const bool here = !ident.isNull() && PyLong_Check(ident)
        && PyLong_AsUnsignedLong(ident) == PyThread_get_thread_ident();
    PyErr_Clear();
    return here;
}

// ---------------------------------------------------------------------------
// PySide2's feature-selection registry: module name -> selected features
// (0 none, -1 a module it ignores). Held for the process, so that its tag
// can be read at any time; once a module selects a feature no proof rests on
// it again (PySide2 then switches class dicts by the calling code's module).

std::uint64_t cleanFeatureTag = 0;
bool featureSelected = false;

// Called with the lock held.
bool featureTag(std::uint64_t* tag)
{
    if (featureSelected)
        return false;
    PyObject*& featureRegistry = detail::featureRegistry;
    if (!featureRegistry) {
        PyObject* registry = GetFeatureDict();
        if (!registry || !PyDict_CheckExact(registry))
            return false;
        Py_INCREF(registry);
        featureRegistry = registry;
    }
    const std::uint64_t now = reinterpret_cast<PyDictObject*>(featureRegistry)->ma_version_tag;
    if (now != cleanFeatureTag) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(featureRegistry, &position, &key, &value)) {
            long selected = PyLong_Check(value) ? PyLong_AsLong(value) : 1;
            if (selected == -1 && PyErr_Occurred()) {
                PyErr_Clear();
                selected = 1;
            }
            if (selected > 0) {
                featureSelected = true;
                return false;
            }
        }
        cleanFeatureTag = now;
    }
    *tag = now;
    return true;
}

// ---------------------------------------------------------------------------
// Letting go of the class. The record holds no reference to a recorded
// override (override_proof.h says why none is needed), so a callable ends
// when the user's change drops it, as on any widget: a finalizer it runs
// then (one that deletes the widget by dropping its Python-owned parent, say)
// runs in the user's own code, never inside a virtual call whose C++ caller
// goes on using the widget. The one reference the record holds, its class,
// is handed over here and released by a pending call, never inside the
// procedure that lets go, which goes on writing the record; a class is freed
// by the collector only (its MRO holds it), so its release runs no user code.

std::vector<PyObject*> toRelease; // references, read and written under the lock
bool releaseScheduled = false;

int releaseHandedOver(void*)
{
    releaseScheduled = false;
    // A finalizer run here may hand over more; they are released in this turn.
    while (!toRelease.empty()) {
        std::vector<PyObject*> batch;
        batch.swap(toRelease);
        for (PyObject* object : batch)
            Py_DECREF(object);
    }
    return 0;
}

} // namespace

namespace detail {

void releaseLater(PyObject* object)
{
    if (!object)
        return;
    toRelease.push_back(object);
    // The interpreter's queue of pending calls is short: when it is full the
    // next hand-over asks again.
    if (!releaseScheduled)
        releaseScheduled = Py_AddPendingCall(&releaseHandedOver, nullptr) == 0;
}

std::atomic<bool> proofsOff{false};
std::atomic<PyThreadState*> mainThreadState{nullptr};
PyObject* featureRegistry = nullptr;

bool enrol()
{
    ReaderState& reader = t_reader;
    if (reader.exited)
        return false;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry.push_back(&reader);
    }
    (void)&t_enrolment; // constructed here, so that it ends with the thread
    reader.mainThread = mainThreadState.load(std::memory_order_relaxed)
        && PyThread_get_thread_ident() == mainThreadIdent.load(std::memory_order_relaxed);
    reader.enrolled = true;
    return true;
}

} // namespace detail

bool NoOverrideProof::available()
{
    return barrierAvailable();
}

void NoOverrideProof::prepare()
{
    proofsPossible.store(barrierAvailable() && watchFinalization(), std::memory_order_relaxed);
    if (onMainThread()) {
        mainThreadIdent.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
        detail::mainThreadState.store(PyGILState_GetThisThreadState(), std::memory_order_release);
    }
}

bool NoOverrideProof::Words::operator==(const Words& other) const
{
    return valid == other.valid && object == other.object && type == other.type && typeTag == other.typeTag
        && dict == other.dict && dictTag == other.dictTag && featureTag == other.featureTag;
}

namespace {

// Whether a proof may rest on `words`, read under the lock: a proof needs a
// way to wait out its readers and to hear of finalization, the Python object
// the wrapper was made with (whose end forgets the proof), no feature
// selected anywhere, and a class PySide2 has not switched for one.
bool provable(const NoOverrideProof::Words& words)
{
    std::uint64_t tag = 0;
    return proofsPossible.load(std::memory_order_relaxed) && words.valid
        && !detail::proofsOff.load(std::memory_order_relaxed) && !_Py_IsFinalizing()
        && Shiboken::Object::hasCppWrapper(reinterpret_cast<SbkObject*>(words.object))
        && SbkObjectType_GetReserved(words.type) <= 0 && featureTag(&tag) && tag == words.featureTag;
}

} // namespace

bool NoOverrideProof::holds(const Words& now) const
{
    return m_sequence.load(std::memory_order_relaxed) != 0 && m_type.load(std::memory_order_relaxed) == now.type
        && m_object.load(std::memory_order_relaxed) == now.object
        && m_typeTag.load(std::memory_order_relaxed) == now.typeTag
        && m_dict.load(std::memory_order_relaxed) == now.dict
        && m_dictTag.load(std::memory_order_relaxed) == now.dictTag
        && m_featureTag.load(std::memory_order_relaxed) == now.featureTag;
}

void NoOverrideProof::resnapshot(const Words& now)
{
    PyTypeObject* held = m_type.load(std::memory_order_relaxed);
    if (held && held != now.type) {
        forget();
        held = nullptr;
    }
    dropOverrides();
    const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (!held) {
        Py_INCREF(now.type);
        m_type.store(now.type, std::memory_order_relaxed);
    }
    m_object.store(now.object, std::memory_order_relaxed);
    m_typeTag.store(now.typeTag, std::memory_order_relaxed);
    m_dict.store(now.dict, std::memory_order_relaxed);
    m_dictTag.store(now.dictTag, std::memory_order_relaxed);
    m_featureTag.store(now.featureTag, std::memory_order_relaxed);
    m_bits.store(0, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
}

bool NoOverrideProof::settle(const Words& before, unsigned bit)
{
    if (bit >= kBits || !provable(before))
        return false;
    const Words now = Words::read(before.object);
    if (!(now == before))
        return false;
    if (!holds(now))
        resnapshot(now);
    return true;
}

void NoOverrideProof::record(const Words& before, unsigned bit)
{
    if (settle(before, bit))
        m_bits.fetch_or(std::uint64_t(1) << bit, std::memory_order_release);
}

void NoOverrideProof::recordOverride(const Words& before, unsigned bit, PyObject* callable, bool bound)
{
    if (!callable || !settle(before, bit))
        return;
    if (!m_overrides)
        m_overrides.reset(new RecordedOverride[kBits]);
    RecordedOverride& entry = m_overrides[bit];
    entry.callable = callable;
    entry.bound = bound;
    m_overrideBits |= std::uint64_t(1) << bit;
}

void NoOverrideProof::dropOverrides()
{
    std::uint64_t bits = m_overrideBits;
    m_overrideBits = 0;
    for (unsigned bit = 0; bits; ++bit, bits >>= 1) {
        if (bits & 1)
            m_overrides[bit].callable = nullptr;
    }
}

void NoOverrideProof::forget()
{
    dropOverrides();
    PyTypeObject* held = m_type.load(std::memory_order_relaxed);
    if (!held)
        return;
    const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_bits.store(0, std::memory_order_relaxed);
    m_object.store(nullptr, std::memory_order_relaxed);
    m_dict.store(nullptr, std::memory_order_relaxed);
    m_type.store(nullptr, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
    waitForReaders(this);
    detail::releaseLater(reinterpret_cast<PyObject*>(held));
}

PyObject* NoOverrideProof::heldType() const
{
    return reinterpret_cast<PyObject*>(m_type.load(std::memory_order_relaxed));
}

int NoOverrideProof::visitHeld(visitproc visit, void* arg) const
{
    Py_VISIT(heldType());
    return 0;
}

} // namespace dispatch
