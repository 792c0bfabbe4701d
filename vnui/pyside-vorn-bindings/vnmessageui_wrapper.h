// VnMessageUIWrapper: the C++ object behind every VnMessageUI created from
// Python. Its virtual overrides offer each call to a Python override first.
#pragma once

#include <VnMessageUI.h>

class VnMessageUIWrapper : public ::VnMessageUI
{
public:
    explicit VnMessageUIWrapper(QWidget* parent);
    ~VnMessageUIWrapper() override;
};
