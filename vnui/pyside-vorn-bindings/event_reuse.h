// The Python object of an event made for one override call, kept for the
// next call of its class when nothing but the call held it, instead of
// being destroyed and made again (an allocation, the runtime's private
// data, its registration, and the reverse). The object is re-pointed and
// registered exactly as newObject registers a new one, so Python cannot tell
// a kept object from a new one; an object anything else still reaches (a
// reference, a weak reference, an instance dict, a parent or child, kept
// references, changed ownership or validity) is never kept.
//
// The spare is read and changed only with the interpreter lock held, which
// every override call holds while it makes and releases its arguments.
#pragma once

#include <sbkpython.h>

#include <basewrapper.h>

namespace dispatch {

class SpareEvent
{
public:
    constexpr SpareEvent() = default;
    SpareEvent(const SpareEvent&) = delete;
    SpareEvent& operator=(const SpareEvent&) = delete;

    // The kept object of `type`, now standing for `cpp` (which has no
    // wrapper), as a new reference; null when there is none.
    PyObject* take(SbkObjectType* type, const void* cpp);
    // Keeps `made`, an object of `type` made for the call that has just
    // ended and that only the call's reference still holds, when nothing
    // else can reach it; true when it took over that reference.
    bool keep(SbkObjectType* type, PyObject* made);

    // Releases every kept object and keeps none from then on (when Python ends).
    static void releaseAll();

private:
    PyObject* m_object = nullptr;
    SpareEvent* m_next = nullptr; // the kept list, emptied when Python ends
    bool m_listed = false;
};

// One spare per event class.
template <typename Event>
inline SpareEvent spareEvent;

// At the module's import: checks, on objects of `eventType`, that the
// runtime's private object data is laid out as this code reads it, and
// turns the reuse on only then; the spares are released when Python ends
// (atexit). False when the reuse stays off.
bool prepareEventReuse(SbkObjectType* eventType);

} // namespace dispatch
