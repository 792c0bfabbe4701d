// VnMessageUIWrapper: the C++ object behind every VnMessageUI created from
// Python. Its virtual overrides (the table of vnmessageui_virtuals.h) offer
// each of Qt's calls to a Python override first (override_dispatch.h) and
// fall back to the inherited implementation.
#pragma once

#include "override_proof.h"
#include "vnmessageui_virtuals.h"

#include <VnMessageUI.h>

#include <QtCore/QMetaMethod>
#include <QtCore/QVariant>

class VnMessageUIWrapper : public ::VnMessageUI
{
public:
    explicit VnMessageUIWrapper(QWidget* parent);
    ~VnMessageUIWrapper() override;

    // The meta-object (a Python override's answer, else the one PySide2
    // builds for the Python class, else the host's; never null) and the
    // other overridable virtuals of the table.
#define VNMESSAGEUI_DECLARE_HANDLER(name, EventClass, ...) void name(EventClass* event) override;
#define VNMESSAGEUI_DECLARE_VIRTUAL(name, Result, parameters, qualifier, ...) Result name parameters qualifier override;
    VNMESSAGEUI_VIRTUALS(VNMESSAGEUI_DECLARE_HANDLER, VNMESSAGEUI_DECLARE_VIRTUAL)
#undef VNMESSAGEUI_DECLARE_HANDLER
#undef VNMESSAGEUI_DECLARE_VIRTUAL

    // The host's meta-calls first, then the Python class's slots and properties.
    int qt_metacall(QMetaObject::Call call, int id, void** args) override;
    // The host's class names first, then the Python class names.
    void* qt_metacast(const char* className) override;

    // The meta-object when Python gives none: PySide2's for the bound Python
    // object, the host's when none is bound. Call with the interpreter lock held.
    const QMetaObject* boundMetaObject() const;

    // What the dispatch knows without the lock: the virtuals proven to have
    // no Python override (override_proof.h).
    dispatch::NoOverrideProof& noOverrideProof() const { return m_noOverride; }

private:
    dispatch::Target target() const { return {this, &m_noOverride}; }
    // Proven to have no Python override: the inherited implementation runs
    // at once, before anything the full path needs is made.
    [[gnu::always_inline]] bool proven(vnui::Virtual virtual_) const { return m_noOverride.proves(unsigned(virtual_)); }

    mutable dispatch::NoOverrideProof m_noOverride;
};

static_assert(unsigned(vnui::Virtual::count) <= dispatch::NoOverrideProof::kBits,
              "every virtual of the table needs a bit of the \"no override\" proof");

namespace vnui {

// The Python object's end (its type's dealloc and clear slots): the proof of
// the wrapper bound to `pySelf`, if it is one, is forgotten first.
void forgetNoOverrideProof(PyObject* pySelf);
// Visits what the proof of the wrapper bound to `pySelf` holds (its class,
// recorded overrides), for the type's traverse slot.
int visitNoOverrideProof(PyObject* pySelf, visitproc visit, void* arg);

} // namespace vnui
