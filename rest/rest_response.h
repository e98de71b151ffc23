#pragma once

#include <cstdint>
#include <string>

namespace tarvex::rest {

// What a REST business object fills of the HTTP response: the request handler
// hands it in (holding what it has written so far) and copies it into the
// listener's response afterwards.
struct TRESTResponseInfo {
  int32_t ResponseNo = 200;
  std::string ContentText;
  // The length of ContentText, set by every operation.
  int64_t ContentLength = 0;
};

}  // namespace tarvex::rest
