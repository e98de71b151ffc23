#pragma once

#include <string_view>

namespace tarvex::rda2 {

// The bytes of a small JPEG picture for demo record n (two pictures take turns).
std::string_view DemoPicture(int n);

}  // namespace tarvex::rda2
