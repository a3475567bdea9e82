#pragma once

#include <string>

#include "platform/WindowHandle.h"
#include "platform/WindowProcedure.h"

// The process's hidden notification windows, by handle: made on the calling
// thread, their messages going through a replaceable procedure. Posting to
// them is WindowPoster's.
class NotifyWindows {
  public:
    // A new window belonging to the calling thread.
    static WindowHandle create(const std::string& title);
    // Destroys the window; false when window names no live window. Called
    // while one of the window's own messages is being handled, the
    // destruction waits until that handling has returned.
    static bool destroy(WindowHandle window);
    static bool exists(WindowHandle window);
    // The window's messages are handled on the calling thread.
    static bool belongsToCallingThread(WindowHandle window);
    // Installs procedure (nullptr: the window's own) and returns the one it
    // replaced; nullptr, changing nothing, when window names no live window.
    static WindowProcedure* setProcedure(WindowHandle window, WindowProcedure* procedure);
};
