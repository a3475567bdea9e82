#pragma once

#include <cstdint>

// A notification window of the UI thread, named by a stable numeric handle
// that is never reused in the process; 0 is none.
using WindowHandle = uint64_t;
