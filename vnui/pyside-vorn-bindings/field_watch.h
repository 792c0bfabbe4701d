// The lifetime watch of the widget's fields _theLog and _theClearAction: the
// Python object of a host-made field object is held while the field points
// at it, and goes (invalidated, if the object is being destroyed) when the
// field lets go of it.
#pragma once

#include <sbkpython.h>

class QObject;
class VnMessageUI;

namespace vnui {

enum FieldSlot { LogField, ClearActionField, FieldCount };

// Installs the widget's field-release and destruction handlers. Called once,
// at module initialization.
void initFieldWatch();

// Field `slot` of `widget` now points at `object`, whose Python object is
// `python`: holds that if it is a plain wrapper (not one Python made, which
// its maker or the setter's kept reference holds), and lets go of what was
// held before. Runs under the interpreter lock.
void holdFieldObject(const ::VnMessageUI* widget, FieldSlot slot, QObject* object, PyObject* python);

} // namespace vnui
