/*
 * Lets code holding only a WindowPoster reach NotifyWindow without including it.
 */
#pragma once

#include "platform/WindowPoster.h"

// Posts to NotifyWindow windows.
class QtWindowPoster : public WindowPoster {
  public:
    bool post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};
