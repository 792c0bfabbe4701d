// A wrapper's proof that its Python object has no override of some of the
// overridable virtuals, checked without the interpreter lock.
//
// The full look-up (override_lookup.h) runs under the lock. When it answers
// "none" because the Python object's class hands on the binding's own method
// (no user code decided it: no property, no __getattr__ or __getattribute__,
// no metaclass hook, no feature selected), the answer is a function of a few
// words only, and the wrapper records them with the virtual's bit:
//
//   P   the Python object bound to the wrapper;
//   T   Py_TYPE(P), and its tp_version_tag, recorded only while
//       Py_TPFLAGS_VALID_VERSION_TAG is set;
//   D   P's instance dict (or none), and its ma_version_tag;
//   F   the ma_version_tag of PySide2's feature-selection registry, recorded
//       only while no module there selects a feature.
//
// A later dispatch reads the record under a sequence counter and compares it
// with the live words; when all match (and the interpreter is not finalizing,
// and the calling thread has no Python error pending) the look-up would give
// the same answer, and the inherited implementation runs without the lock.
// Why each change a user can make is seen by the next dispatch after it:
//
// - A class of P's MRO changed (a method set or deleted on the class, on a
//   Python base, on VnMessageUI.VnMessageUI or on PySide2's QWidget, QObject
//   or QPaintDevice; __bases__ assigned; a __getattr__ added): the interpreter
//   calls PyType_Modified on that class, which clears the valid-tag flag of
//   the class and of every subclass. A class only gets a valid tag while all
//   of its bases have one, and tags come from a global counter that never
//   hands one out twice, so T's tag matches only if no class of its MRO
//   changed since. (The interpreter's own method cache relies on the same.)
// - PySide2 switching T's dict for a feature selection calls PyType_Modified
//   too; selecting a feature anywhere writes the registry (F changes), and a
//   registry that selects one is never recorded.
// - __class__ assigned: Py_TYPE(P) is no longer T. The record keeps its
//   reference to T, so T's address cannot be reused while it is compared.
// - The instance dict changed: every change of a dict takes a new
//   ma_version_tag from a global 64-bit counter. P's dict is made once and
//   kept for P's life (Shiboken.Object's __dict__ cannot be assigned), so
//   D's address cannot be reused while P lives.
// - P itself: a Python object of a wrapper lives as long as its C++ object
//   unless it owns it, and then its end deletes the C++ object. Where the
//   C++ object outlives P all the same (its deletion deferred to the main
//   thread) the type's dealloc and clear slots forget the record first and
//   wait until no thread is still reading it (forget()).
// - Another thread: the words are written before the changes become visible
//   to Python code and read with atomic loads, so a change made before the
//   dispatch starts is seen by it.
// - Finalization: no proof holds once the interpreter starts finalizing.
// - The calling thread's pending error is read from its thread state: on the
//   interpreter's main thread the one recorded at the module's import (the
//   main thread keeps it until the interpreter ends, after finalization has
//   switched proofs off), elsewhere the one PyGILState_GetThisThreadState()
//   finds.
//
// The same words decide a look-up that finds an override from them alone (a
// plain function of a class of the MRO that overrides a base's, or an entry
// of P's dict). The record keeps that callable for the virtual's bit, and a
// later call, which takes the lock to call it anyway, calls it without
// looking it up again while the words still hold; the reasons above apply
// unchanged. The record holds no reference to such a callable: while the
// words hold, the dict it was found in holds it (D unchanged, or no class of
// T's MRO changed), and once they fail it is never read again; the
// interpreter's method cache keeps its entries the same way. A reference
// would keep a callable the user replaced alive until the next call, and its
// finalizer would run inside that call, where user code deleting the widget
// leaves the virtual's C++ caller in freed memory.
//
// The record's class reference, which it lets go of on re-recording,
// forgetting, the wrapper's end, dealloc and clear, is released later, from
// a pending call, not by the procedure that lets go.
#pragma once

#include <sbkpython.h>

#include <basewrapper.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace dispatch {

class NoOverrideProof
{
public:
    NoOverrideProof() = default;
    NoOverrideProof(const NoOverrideProof&) = delete;
    NoOverrideProof& operator=(const NoOverrideProof&) = delete;

    // The words the look-up's answer for `pySelf` depends on, read under the
    // lock just as they are (record() decides whether a proof can rest on
    // them); `valid` is false for no object, or a class without a version tag.
    struct Words
    {
        PyObject* object = nullptr;
        PyTypeObject* type = nullptr;
        unsigned int typeTag = 0;
        PyObject* dict = nullptr;
        std::uint64_t dictTag = 0;
        std::uint64_t featureTag = 0;
        bool valid = false;

        bool operator==(const Words& other) const;
        static Words read(PyObject* pySelf);
    };

    // Whether proofs can be made in this process at all: forget() needs an
    // expedited membarrier (Linux 4.14); without one every call takes the
    // full look-up.
    static bool available();
    // Under the lock, once, at the module's import: makes proofs possible
    // where available() and the interpreter's finalization can be heard of.
    static void prepare();

    // The bits a record holds: one per virtual (bit numbers from kBits on are never proven).
    static constexpr unsigned kBits = 64;

    // Without the lock: whether the record proves "no override" for `bit`.
    bool proves(unsigned bit) const;

    // Under the lock, after a full look-up answered "none" from the binding's
    // own method: `before` are the words read before that look-up.
    void record(const Words& before, unsigned bit);

    // Under the lock: drops the record and waits until no thread still
    // reads it. For the Python object's end (dealloc, clear) and the
    // wrapper's destructor.
    void forget();

    // Under the lock, after a full look-up found `callable` from the words
    // alone (a plain function of the class, to be called with the object
    // first when `bound`, or an entry of the instance dict): records it for
    // `bit` on `before`, the words read before that look-up.
    void recordOverride(const Words& before, unsigned bit, PyObject* callable, bool bound);
    // Under the lock: the override recorded for `bit` while the words it
    // rests on still hold for `pySelf` (borrowed; `bound` as recorded), or null.
    PyObject* recordedOverride(PyObject* pySelf, unsigned bit, bool* bound) const;

    // Under the lock: the Python object the record rests on, or null.
    PyObject* recordedObject() const { return m_object.load(std::memory_order_relaxed); }

    // The class the record holds a reference to, for the garbage
    // collector's traversal of the Python object; null when none.
    PyObject* heldType() const;
    // Visits every reference the record holds (its class; the recorded
    // overrides are borrowed), for the garbage collector's traversal of the
    // Python object.
    int visitHeld(visitproc visit, void* arg) const;
    // Whether a record (its class reference included) rests on `pySelf`.
    bool restsOn(PyObject* pySelf) const
    {
        return m_type.load(std::memory_order_relaxed) && m_object.load(std::memory_order_relaxed) == pySelf;
    }

private:
    bool matchesLive(unsigned bit) const;
    // Under the lock: whether the record holds exactly the words `now`.
    bool holds(const Words& now) const;
    // Under the lock: makes `now` the recorded words, with no proof or
    // override recorded on them yet.
    void resnapshot(const Words& now);
    // Under the lock: whether something may be recorded for `bit` on
    // `before` (a proof may rest on those words and they are still the live
    // ones); then the record holds them.
    bool settle(const Words& before, unsigned bit);
    void dropOverrides();

    // An override found from the recorded words, read and written under the
    // lock only (dispatch through it needs the lock anyway).
    struct RecordedOverride
    {
        PyObject* callable = nullptr; // borrowed: alive while the words hold
        bool bound = false;
    };

    mutable std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<std::uint64_t> m_bits{0};
    std::atomic<PyObject*> m_object{nullptr};
    std::atomic<PyTypeObject*> m_type{nullptr}; // a reference, once recorded
    std::atomic<unsigned int> m_typeTag{0};
    std::atomic<PyObject*> m_dict{nullptr};
    std::atomic<std::uint64_t> m_dictTag{0};
    std::atomic<std::uint64_t> m_featureTag{0};
    std::uint64_t m_overrideBits = 0;
    std::unique_ptr<RecordedOverride[]> m_overrides; // kBits entries, made on the first one
};

// The object an override runs for: the whole wrapper object (the look-up
// key) and its "no override" proof (null: the full look-up on every call).
struct Target
{
    Target(const void* object, NoOverrideProof* objectProof = nullptr) : self(object), proof(objectProof) {}
    const void* self;
    NoOverrideProof* proof;
};

namespace detail {

// This thread's announcement of the record it reads (override_proof.cpp).
struct ReaderState
{
    std::atomic<const void*> reading{nullptr};
    bool enrolled = false;
    bool exited = false;
    // The interpreter's main thread, whose thread state mainThreadState is.
    bool mainThread = false;
};
[[gnu::visibility("hidden")]] inline thread_local ReaderState t_reader [[gnu::tls_model("initial-exec")]];
[[gnu::visibility("hidden")]] bool enrol();

// Set when the interpreter begins to finalize: no proof holds from then on.
[[gnu::visibility("hidden")]] extern std::atomic<bool> proofsOff;
// The main thread's own thread state, as PyGILState_GetThisThreadState()
// answers it there, when the module was imported on the main thread; null
// otherwise. It lives until the interpreter's end, after proofsOff is set,
// so the main thread reads it without asking the thread-local lookup.
[[gnu::visibility("hidden")]] extern std::atomic<PyThreadState*> mainThreadState;
// Under the lock: takes over a reference the record lets go of and releases
// it later, from the eval loop on the main thread, never inside the
// procedure that let go (override_proof.cpp says why).
[[gnu::visibility("hidden")]] void releaseLater(PyObject* object);
// PySide2's feature-selection registry, once a proof rests on it.
[[gnu::visibility("hidden")]] extern PyObject* featureRegistry;

template <typename T>
T loadRelaxed(const T& word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

} // namespace detail

inline NoOverrideProof::Words NoOverrideProof::Words::read(PyObject* pySelf)
{
    Words words;
    if (!pySelf || Py_REFCNT(pySelf) == 0)
        return words;
    PyTypeObject* type = Py_TYPE(pySelf);
    words.object = pySelf;
    words.type = type;
    words.valid = (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) != 0;
    words.typeTag = words.valid ? type->tp_version_tag : 0;
    words.dict = reinterpret_cast<SbkObject*>(pySelf)->ob_dict;
    words.dictTag = words.dict ? reinterpret_cast<PyDictObject*>(words.dict)->ma_version_tag : 0;
    words.featureTag =
        detail::featureRegistry ? reinterpret_cast<PyDictObject*>(detail::featureRegistry)->ma_version_tag : 0;
    return words;
}

[[gnu::always_inline]] inline bool NoOverrideProof::matchesLive(unsigned bit) const
{
    using detail::loadRelaxed;
    const std::uint32_t sequence = m_sequence.load(std::memory_order_acquire);
    const std::uint64_t bits = m_bits.load(std::memory_order_relaxed);
    PyObject* object = m_object.load(std::memory_order_relaxed);
    PyTypeObject* type = m_type.load(std::memory_order_relaxed);
    const unsigned int typeTag = m_typeTag.load(std::memory_order_relaxed);
    PyObject* dict = m_dict.load(std::memory_order_relaxed);
    const std::uint64_t dictTag = m_dictTag.load(std::memory_order_relaxed);
    const std::uint64_t featureTag = m_featureTag.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((sequence & 1) || m_sequence.load(std::memory_order_relaxed) != sequence || !((bits >> bit) & 1))
        return false;
    const auto* sbkObject = reinterpret_cast<const SbkObject*>(object);
    return loadRelaxed(object->ob_type) == type && (loadRelaxed(type->tp_flags) & Py_TPFLAGS_VALID_VERSION_TAG)
        && loadRelaxed(type->tp_version_tag) == typeTag && loadRelaxed(sbkObject->ob_dict) == dict
        && (!dict || loadRelaxed(reinterpret_cast<const PyDictObject*>(dict)->ma_version_tag) == dictTag)
        && loadRelaxed(reinterpret_cast<const PyDictObject*>(detail::featureRegistry)->ma_version_tag) == featureTag;
}

// Under the lock, where nothing it reads can change: the live words
// compared with the recorded ones, without the sequence counter. The same
// comparison as matchesLive's, kept apart: plain loads, which the compiler
// may combine, and no torn words to fear (about 20 instructions a call fewer
// than the relaxed atomic loads a shared one would need).
inline PyObject* NoOverrideProof::recordedOverride(PyObject* pySelf, unsigned bit, bool* bound) const
{
    if (!((m_overrideBits >> bit) & 1) || m_object.load(std::memory_order_relaxed) != pySelf)
        return nullptr;
    PyTypeObject* type = m_type.load(std::memory_order_relaxed);
    PyObject* dict = m_dict.load(std::memory_order_relaxed);
    const bool holding = Py_TYPE(pySelf) == type && (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)
        && type->tp_version_tag == m_typeTag.load(std::memory_order_relaxed)
        && reinterpret_cast<const SbkObject*>(pySelf)->ob_dict == dict
        && (!dict || reinterpret_cast<const PyDictObject*>(dict)->ma_version_tag == m_dictTag.load(std::memory_order_relaxed))
        && reinterpret_cast<const PyDictObject*>(detail::featureRegistry)->ma_version_tag
            == m_featureTag.load(std::memory_order_relaxed)
        && !detail::proofsOff.load(std::memory_order_relaxed);
    if (!holding)
        return nullptr;
    const RecordedOverride& entry = m_overrides[bit];
    *bound = entry.bound;
    return entry.callable;
}

[[gnu::always_inline]] inline bool NoOverrideProof::proves(unsigned bit) const
{
    // Nothing recorded: nothing to announce.
    if (!((m_bits.load(std::memory_order_relaxed) >> bit) & 1) || detail::proofsOff.load(std::memory_order_relaxed))
        return false;
    detail::ReaderState& reader = detail::t_reader;
    if (!reader.enrolled && !detail::enrol())
        return false;
    // A Python error pending in this thread: the full path gives the default.
    PyThreadState* thread = reader.mainThread ? detail::mainThreadState.load(std::memory_order_relaxed)
                                               : PyGILState_GetThisThreadState();
    if (thread && detail::loadRelaxed(thread->curexc_type))
        return false;
    reader.reading.store(this, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool proven = matchesLive(bit);
    reader.reading.store(nullptr, std::memory_order_release);
    return proven;
}

} // namespace dispatch
