#pragma once

#include <cstdint>

#include "platform/WindowHandle.h"

// Posts notifications to windows, from any thread.
class WindowPoster {
  public:
    virtual ~WindowPoster() = default;
    // False when window names no live window.
    virtual bool post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};
