// The root of the archive components: a platform component that knows its version.
#pragma once

#include <string>

#include "rtl/Component.h"

class TAbBaseComponent : public rtl::TComponent {
public:
    explicit TAbBaseComponent(rtl::TComponent* owner) : rtl::TComponent(owner) {}

    // Always "3.05"; setting it does nothing.
    std::string Version() const;
    void SetVersion(const std::string&) {}
};
