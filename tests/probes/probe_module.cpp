// vnprobe: what the tests observe from the C++ side and the faults they
// provoke there. A binding module of its own, built into the build tree
// only, that reaches VnMessageUI through the runtime's published tables.
#include "probe_module.h"

#include <vector>

namespace vnprobe {

vnui::BoundTables tables;

} // namespace vnprobe

namespace {

PyModuleDef probeModuleDef = {
    PyModuleDef_HEAD_INIT, "vnprobe",
    "Test instruments: host-made widgets, C++-side observations, container round trips\n"
    "through the published converters, and fault hooks. Never installed.",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr
};

std::vector<PyMethodDef>& moduleMethods()
{
    static std::vector<PyMethodDef> methods;
    if (methods.empty()) {
        for (PyMethodDef* part : {vnprobe::widgetMethods, vnprobe::containerMethods, vnprobe::hostCallMethods,
                                  vnprobe::constructionMethods, vnprobe::lockThreadMethods,
                                  vnprobe::eventMethods, vnprobe::lingeringThreadMethods}) {
            for (PyMethodDef* m = part; m->ml_name; ++m)
                methods.push_back(*m);
        }
        methods.push_back({nullptr, nullptr, 0, nullptr});
    }
    return methods;
}

} // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vnprobe()
{
    if (!vnprobe::tables.bind())
        return nullptr;
    probeModuleDef.m_methods = moduleMethods().data();
    return PyModule_Create(&probeModuleDef);
}
