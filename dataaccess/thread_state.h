#pragma once

#include <cstdint>

namespace tarvex::dataaccess {

// Where a connection thread stands in handing an operation over: not started,
// waiting for work, or running the operation it was given.
enum class TThreadState : uint8_t { tsUndefined = 0, tsIdle = 1, tsExecuting = 2 };

}  // namespace tarvex::dataaccess
