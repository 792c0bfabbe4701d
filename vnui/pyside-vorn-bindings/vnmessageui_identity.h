// Object identity of VnMessageUI: how the runtime maps its objects between
// C++ and Python, deletes owned ones, and finds them behind their Qt base
// pointers. The class registration installs these as the type's hooks.
#pragma once

#include <sbkpython.h>

#include <basewrapper.h>
#include <sbkconverter.h>

// The class's pointer converter.
PyObject* VnMessageUI_pointerToPython(const void* cppIn);
PythonToCppFunc VnMessageUI_isPythonToCppPointerConvertible(PyObject* pyIn);
void VnMessageUI_pythonToCppPointer(PyObject* pyIn, void* cppOut);

// The deleter of owned widgets, and the base hooks: multiple-inheritance
// offsets, the cast to a base type, and discovery behind a base pointer.
void VnMessageUI_deleteCppObject(void* cppSelf);
int* VnMessageUI_miOffsets(const void* cppSelf);
// Before the runtime forgets the addresses of `pySelf` (a VnMessageUI object
// of any class, while its C++ object is valid): the runtime forgets those its
// class's own data name, and a class that never constructed an object (one
// the object got by __class__ assignment) has none until an address of an
// object of it is recorded. Recording the object's own again gives it them,
// so that the widget's QPaintDevice address no longer stays mapped to the
// freed object.
void VnMessageUI_recordAllAddresses(SbkObject* pySelf);
void* VnMessageUI_specialCast(void* cppSelf, SbkObjectType* target);
void* VnMessageUI_typeDiscovery(void* cppSelf, SbkObjectType* type);
