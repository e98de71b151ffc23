#pragma once

#include <filesystem>
#include <string>

namespace tarvex::rda2 {

// Whether the store of the data folder answers now: its database file is
// one this process may read and write, and opened anew, read-only and without
// a log-in, its schema is read. "" when it answers, else why not ("rda2.db
// cannot be opened: ..."). The connections already open keep their files, so
// only this sees a file that has become unreadable. A store busy with another connection's work is waited
// for as long as a write would wait (RdaBusyTimeout). Never raises; cheap
// enough for a health check.
std::string StoreProblem(const std::filesystem::path& ADataFolder);

}  // namespace tarvex::rda2
