#pragma once

#include <cstdint>

#include "platform/WindowHandle.h"

// What handles the notifications posted to a window, on the window's thread.
class WindowProcedure {
  public:
    virtual intptr_t windowProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) = 0;

  protected:
    ~WindowProcedure() = default;
};
