#pragma once

#include <iosfwd>
#include <string>

#include "server/config_tool_site.h"

// A site's backup: one folder that holds what a restore needs to serve the same
// data again, taken while the server runs.
//   settings/  Tarvex.cfg, tarvexv8.ini, secrets.ini, tarvexcert.pem, tarvexkey.pem
//   data/      the data folder: the store (rda2.db, by SQLite's online backup)
//              and its other files (preferences, pictures)
//   state/     Cache/ (the held documents), Web/, PrintLayouts/, ImpExp/
//   BACKUP     what was copied from where, and when (for people)
// The held documents are copied before the store: a document finalised
// meanwhile is then in the store's copy, which notes its held file, and that
// file is left out of the backup; one finalised after the store's copy is
// held in the backup still. So every write answered before the backup began
// is in it once. The folder holds the site's keys and secrets: it is made
// readable by its maker only.
namespace tarvex::server::configtool {

// Writes the backup into AFolder, which must be new or empty. Raises
// EToolRefusal for a folder that holds files.
void BackupSite(const TToolSite& ASite, const std::string& AFolder, std::ostream& AErr);

// Puts a backup in place for the settings folder ASettingsDir and the state
// folder AStateDir: the settings files, then the store and the data folder
// that the backup's tarvexv8.ini names, then the state folder's. Refused while
// a server holds the store's or the held documents' folder (their folder
// locks say so), and, unless AReplace, when the site holds a store or held
// documents already. Run by root, what it writes in a folder of another user
// (the service's) becomes that user's.
void RestoreSite(const std::string& ASettingsDir, const std::string& AStateDir, const std::string& AFolder,
                 bool AReplace, std::ostream& AErr);

}  // namespace tarvex::server::configtool
