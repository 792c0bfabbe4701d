// The VnMessageUI module's published tables, in the shape a binding module
// built on it expects of a dependency: the index names of its type and
// converter tables, the class, and the two table variables a generated
// module defines and fills after importing "VnMessageUI":
//
//     SbkVnMessageUITypes = Shiboken::Module::getTypes(module);
//     SbkVnMessageUITypeConverters = Shiboken::Module::getTypeConverters(module);
//
// (shiboken2 emits exactly that for a typesystem that loads
// typesystem_vnmessageui.xml). Hand-written modules may keep the tables under
// names of their own; VnMessageUI itself does.
#ifndef SBK_VNMESSAGEUI_PYTHON_H
#define SBK_VNMESSAGEUI_PYTHON_H

#include <sbkpython.h>
#include <sbkconverter.h>

#include <VnMessageUI.h>

// Type indices.
enum : int {
    SBK_VNMESSAGEUI_IDX = 0,
    SBK_VnMessageUI_IDX_COUNT = 1
};

// Converter indices: the Qt containers VnMessageUI converts. Generated
// modules make their own container converters (by name they resolve to
// PySide2's); these are for hand-written modules that want VnMessageUI's
// conversions, as the host's scripting module does.
enum : int {
    SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX = 0,       // QList<QAction*>
    SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX = 1,         // QList<QVariant>
    SBK_VNMESSAGEUI_QLIST_QSTRING_IDX = 2,          // QList<QString>
    SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX = 3,  // QMap<QString,QVariant>
    SBK_VnMessageUI_CONVERTERS_IDX_COUNT = 4
};

// Defined by the module that includes this header (a generated one does).
extern PyTypeObject** SbkVnMessageUITypes;
extern SbkConverter** SbkVnMessageUITypeConverters;

namespace Shiboken {
template <>
inline PyTypeObject* SbkType< ::VnMessageUI>()
{
    return SbkVnMessageUITypes[SBK_VNMESSAGEUI_IDX];
}
} // namespace Shiboken

#endif // SBK_VNMESSAGEUI_PYTHON_H
