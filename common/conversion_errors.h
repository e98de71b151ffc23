#pragma once

#include "common/exception.h"

// The failures of reading a value from text or a setting, raised by every layer
// that reads one: one class each, so a handler above catches them alike.
namespace tarvex::common {

// A text that should have been a Boolean, a time or a number, and is not.
TARVEX_EXCEPTION(EConvertError, Exception);
// A value outside the range its reader accepts.
TARVEX_EXCEPTION(ERangeError, Exception);

}  // namespace tarvex::common
