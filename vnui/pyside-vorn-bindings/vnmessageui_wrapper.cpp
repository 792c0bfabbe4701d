#include "vnmessageui_wrapper.h"

#include "vnmessageui_module.h"

VnMessageUIWrapper::VnMessageUIWrapper(QWidget* parent) : ::VnMessageUI(parent) {}

VnMessageUIWrapper::~VnMessageUIWrapper()
{
    // Detach the Python object (if any) before the widget goes away.
    SbkObject* wrapper = Shiboken::BindingManager::instance().retrieveWrapper(this);
    Shiboken::Object::destroy(wrapper, this);
}
