#pragma once

#include <map>
#include <string>

namespace tarvex::server {

// One record of each resource of the second REST API as its JSON answer
// gives it, read from a demo store made for the purpose (never the site's
// own records), keyed by the resource's schema name: the examples of the API
// description. Empty when no demo store can be made (the reason is logged).
std::map<std::string, std::string> V2DemoRecords();

}  // namespace tarvex::server
