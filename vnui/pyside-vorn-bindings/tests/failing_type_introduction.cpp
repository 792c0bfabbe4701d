// Linked into the module's failing variant with
// -Wl,--wrap=<introduceWrapperType's symbol>: the module's calls of the
// runtime's introduceWrapperType come here, and go on with an object that is
// not a module as the enclosing object, which the runtime refuses.
#include <sbkpython.h>

#include <autodecref.h>
#include <basewrapper.h>

SbkObjectType* realIntroduceWrapperType(PyObject* enclosingObject, const char* typeName, const char* originalName,
                                        PyType_Spec* typeSpec, ObjectDestructor cppObjDtor,
                                        SbkObjectType* baseType, PyObject* baseTypes, unsigned wrapperFlags)
    __asm__("__real_" VNUI_INTRODUCE_SYMBOL);

SbkObjectType* introduceIntoNoModule(PyObject*, const char* typeName, const char* originalName,
                                     PyType_Spec* typeSpec, ObjectDestructor cppObjDtor,
                                     SbkObjectType* baseType, PyObject* baseTypes, unsigned wrapperFlags)
    __asm__("__wrap_" VNUI_INTRODUCE_SYMBOL);

SbkObjectType* introduceIntoNoModule(PyObject*, const char* typeName, const char* originalName,
                                     PyType_Spec* typeSpec, ObjectDestructor cppObjDtor,
                                     SbkObjectType* baseType, PyObject* baseTypes, unsigned wrapperFlags)
{
    Shiboken::AutoDecRef notAModule(PyDict_New());
    return realIntroduceWrapperType(notAModule, typeName, originalName, typeSpec, cppObjDtor, baseType, baseTypes,
                                    wrapperFlags);
}
