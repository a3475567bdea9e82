/*
 * Hands each message unchanged to NotifyWindow and returns its result as is.
 */
#include "platform/qt/QtWindowPoster.h"

#include "platform/qt/NotifyWindow.h"

bool QtWindowPoster::post(WindowHandle window, uint32_t message, uintptr_t wParam,
                          intptr_t lParam) {
    return NotifyWindow::post(window, message, wParam, lParam);
}
