#pragma once

#include <exception>
#include <utility>

#include "common/message_box.h"

namespace tarvex::server::ui {

// Runs a window's handler so that no exception reaches Qt's event loop: what
// escapes is shown in a message box, as the message alone.
template <typename F>
void Guarded(F&& AHandler) noexcept {
  try {
    std::forward<F>(AHandler)();
  } catch (const std::exception& e) {
    try {
      common::ShowMessage(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      common::ShowMessage("Unknown exception");
    } catch (...) {
    }
  }
}

}  // namespace tarvex::server::ui
