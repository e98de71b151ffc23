/*
 * Rebuilds what recorded folders could hold after a power cut at a chosen operation. TReplay's
 * constructor scans the start copies into a model of folder and file nodes, then follows the
 * operation log in order, recording each folder's name changes and each file's writes and
 * truncations together with the syncs that cover them. For a TCut, KeptAt decides per node how
 * many of its changes before the cut survive: everything up to the last covering sync, plus none,
 * all or a seeded random number of the later ones. Build then empties the targets and writes the
 * resulting tree, Losses reports what the cut dropped, and FolderDifferences compares two trees.
 */
#include "crash_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tarvex::powercut {

namespace fs = std::filesystem;

namespace {

// A name in a folder: a file or a folder of the model.
struct TEntry {
  // Folder selects which model vector Index points into: Folders when true, Files when false.
  bool Folder = false;
  size_t Index = 0;
  bool operator==(const TEntry&) const = default;
};

// One change of a folder: a name removed, a name given an entry, or both at
// once (a rename within the folder).
struct TFolderChange {
  uint64_t Seq = 0;
  std::string Removed;
  std::string Added;
  // For an added name this is the entry it receives; a pure removal carries the removed entry only
  // for its text.
  TEntry Entry;
  std::string Text;  // for reports
};

struct TFolderNode {
  std::string Path;  // where it was made, for reports
  unsigned Mode = 0755;
  // Initial is the start copy's content, Live the state while following the log, and Changes and
  // Syncs stay in log order, which LastSyncBefore's binary search relies on.
  std::map<std::string, TEntry> Initial;
  std::map<std::string, TEntry> Live;  // while the recording is followed
  std::vector<TFolderChange> Changes;
  std::vector<uint64_t> Syncs;
};

struct TFileChange {
  uint64_t Seq = 0;
  // A change that is not a write sets the size to Offset; a write's bytes sit in the log at
  // DataOffset for Length bytes.
  bool Write = false;  // else a new size
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint64_t DataOffset = 0;
};

struct TFileNode {
  std::string Path;       // its first name, for reports
  // An empty StartCopy makes Content start from no bytes.
  std::string StartCopy;  // its bytes before the recording; none for a file made since
  unsigned Mode = 0644;
  bool Mapped = false;
  std::vector<TFileChange> Changes;
  std::vector<uint64_t> Syncs;
};

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Strips trailing slashes but keeps a lone "/": "/a/b//" becomes "/a/b".
std::string WithoutSlash(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// Matches whole path components only: "/a/b" is under "/a" and under "/a/b", while "/a/bc" is not
// under "/a/b".
bool IsUnder(const std::string& APath, const std::string& AFolder) {
  return APath.size() >= AFolder.size() && APath.compare(0, AFolder.size(), AFolder) == 0 &&
         (APath.size() == AFolder.size() || APath[AFolder.size()] == '/');
}

// The last sync below AMoment (0: none).
uint64_t LastSyncBefore(const std::vector<uint64_t>& ASyncs, uint64_t AMoment) {
  // lower_bound finds the first sync at or after the moment, so the one before it is the last sync
  // strictly earlier: with syncs {3, 7}, moment 7 gives 3, moment 8 gives 7 and moment 3 gives 0.
  const auto it = std::lower_bound(ASyncs.begin(), ASyncs.end(), AMoment);
  return it == ASyncs.begin() ? 0 : *std::prev(it);
}

}  // namespace

struct TReplay::TModel {
  std::vector<TRecordedFolder> Roots;
  std::vector<std::string> Skipped;
  const TOpLog* Log = nullptr;
  // The first Roots.size() folder nodes are the roots, so a root's index is also its folder index,
  // which Find and Build depend on.
  std::vector<TFolderNode> Folders;  // the recorded folders first, in their order
  std::vector<TFileNode> Files;
  // Maps each descriptor id seen in an open to the entry it was opened on; writes, truncations,
  // syncs and chmods find their node through it.
  std::map<TFileId, TEntry> Bound;
  std::vector<uint64_t> SyncAlls;
  // Every operation that acts as a sync, in log order.
  std::vector<uint64_t> SyncSeqs;
  std::vector<std::string> Problems;
  // One past the highest sequence number followed.
  uint64_t End = 0;

  // ---- The start copies ----

  bool IsSkipped(const std::string& ALivePath) const {
    for (const std::string& skipped : Skipped)
      if (IsUnder(ALivePath, skipped)) return true;
    return false;
  }

  // Entries are sorted so node indices come out the same on every run, and lstat keeps symbolic
  // links from being followed, so they land among the problems. Indices are used instead of
  // references because push_back on Folders or Files may reallocate; the new index is taken before
  // recursing, which appends further folders.
  void ScanStart(size_t AFolder, const fs::path& ACopy, const std::string& ALive) {
    std::vector<fs::directory_entry> entries{fs::directory_iterator(ACopy), fs::directory_iterator()};
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& item : entries) {
      const std::string name = item.path().filename().string();
      const std::string live = ALive + "/" + name;
      if (IsSkipped(live)) continue;
      struct stat info {};
      if (::lstat(item.path().c_str(), &info) != 0)
        throw std::runtime_error("cannot read " + item.path().string());
      if (S_ISDIR(info.st_mode)) {
        Folders.push_back({live, static_cast<unsigned>(info.st_mode & 07777), {}, {}, {}, {}});
        const size_t index = Folders.size() - 1;
        Folders[AFolder].Initial[name] = {true, index};
        ScanStart(index, item.path(), live);
      } else if (S_ISREG(info.st_mode)) {
        Files.push_back(
            {live, item.path().string(), static_cast<unsigned>(info.st_mode & 07777), false, {}, {}});
        Folders[AFolder].Initial[name] = {false, Files.size() - 1};
      } else {
        Problems.push_back("the start copy holds what is neither a file nor a folder: " + live);
      }
    }
    // The live view starts as a copy of the start copy's content.
    Folders[AFolder].Live = Folders[AFolder].Initial;
  }

  // ---- Following the recording ----

  struct TPlace {
    size_t Folder = 0;
    std::string Name;  // empty: the recorded folder itself
    std::optional<TEntry> Entry;
  };

  // Where a recorded path is now; nullopt when it is not under a recorded folder
  // or its folder does not exist.
  std::optional<TPlace> Find(const std::string& APath) const {
    for (size_t root = 0; root < Roots.size(); ++root) {
      if (!IsUnder(APath, Roots[root].Live)) continue;
      // The root itself is reported with an empty name and an entry pointing to its own folder
      // node.
      if (APath.size() == Roots[root].Live.size()) return TPlace{root, "", TEntry{true, root}};
      std::string_view rest = std::string_view(APath).substr(Roots[root].Live.size() + 1);
      size_t folder = root;
      for (;;) {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        const auto found = Folders[folder].Live.find(name);
        if (slash == std::string_view::npos) {
          TPlace place{folder, name, std::nullopt};
          if (found != Folders[folder].Live.end()) place.Entry = found->second;
          return place;
        }
        if (found == Folders[folder].Live.end() || !found->second.Folder) return std::nullopt;
        folder = found->second.Index;
        rest.remove_prefix(slash + 1);
      }
    }
    return std::nullopt;
  }

  void Problem(const TOp& AOp, const std::string& AWhy) {
    Problems.push_back("operation " + std::to_string(AOp.Seq) + ": " + AWhy);
  }

  // Updates the live view at once so later lookups see the change, and keeps the change so a cut
  // can replay a prefix of it; the removal comes first so a rename within one folder ends with the
  // new name.
  void Change(size_t AFolder, TFolderChange AChange) {
    TFolderNode& folder = Folders[AFolder];
    if (!AChange.Removed.empty()) folder.Live.erase(AChange.Removed);
    if (!AChange.Added.empty()) folder.Live[AChange.Added] = AChange.Entry;
    folder.Changes.push_back(std::move(AChange));
  }

  // Returns null, after recording a problem, when the descriptor was never opened or belongs to a
  // folder.
  TFileNode* FileOf(const TOp& AOp) {
    const auto found = Bound.find(AOp.Id);
    if (found == Bound.end()) {
      Problem(AOp, "a file the recording never saw opened");
      return nullptr;
    }
    if (found->second.Folder) {
      Problem(AOp, "a folder written as a file");
      return nullptr;
    }
    return &Files[found->second.Index];
  }

  void Open(const TOp& AOp) {
    const std::optional<TPlace> place = Find(AOp.Path);
    if (!place) return Problem(AOp, "opened where no recorded folder is: " + AOp.Path);
    // A created file gets a new node with no start copy and is added as one change of its folder,
    // so a cut that loses that change loses the name.
    if (AOp.Created) {
      if (place->Entry) return Problem(AOp, "made where a file was: " + AOp.Path);
      Files.push_back({AOp.Path, "", AOp.Mode, false, {}, {}});
      const TEntry entry{false, Files.size() - 1};
      Change(place->Folder, {AOp.Seq, "", place->Name, entry, "made " + AOp.Path});
      Bound[AOp.Id] = entry;
      return;
    }
    if (!place->Entry) return Problem(AOp, "opened, but never seen made: " + AOp.Path);
    if (place->Entry->Folder != AOp.Folder) return Problem(AOp, "a folder taken for a file: " + AOp.Path);
    Bound[AOp.Id] = *place->Entry;
    // Opening with truncation is recorded as a resize to zero at the open's sequence number.
    if (AOp.Truncated) Files[place->Entry->Index].Changes.push_back({AOp.Seq, false, 0, 0, 0});
  }

  void Rename(const TOp& AOp) {
    const std::optional<TPlace> from = Find(AOp.Path), to = Find(AOp.Path2);
    // Both ends must lie in known folders and neither may be a root, and the source must exist.
    if (!from || !to || !from->Entry || from->Name.empty() || to->Name.empty())
      return Problem(AOp, "a rename the model cannot follow: " + AOp.Path + " to " + AOp.Path2);
    if (AOp.Path == AOp.Path2) return;
    const std::string text = "renamed " + AOp.Path + " to " + AOp.Path2;
    // A rename within one folder is a single change, so a cut keeps both sides or neither; an
    // existing target name is overwritten.
    if (from->Folder == to->Folder)
      return Change(from->Folder, {AOp.Seq, from->Name, to->Name, *from->Entry, text});
    if (from->Entry->Folder) return Problem(AOp, "a folder moved to another folder: " + AOp.Path);
    // Across folders the name is added to the target and removed from the source as two changes,
    // each surviving by its own folder's syncs, so a cut can leave the file under both names or
    // under neither.
    Change(to->Folder, {AOp.Seq, "", to->Name, *from->Entry, text});
    Change(from->Folder, {AOp.Seq, from->Name, "", *from->Entry, text});
  }

  void Follow(const TOp& AOp) {
    End = std::max(End, AOp.Seq + 1);
    switch (AOp.Verb) {
      case TVerb::Open:
        return Open(AOp);
      case TVerb::Write:
        if (TFileNode* file = FileOf(AOp)) {
          file->Changes.push_back({AOp.Seq, true, AOp.Offset, AOp.Length, AOp.DataOffset});
          // A write flagged as synced counts as a sync of its file at its own sequence number, and
          // therefore covers itself.
          if (AOp.Sync) {
            file->Syncs.push_back(AOp.Seq);
            SyncSeqs.push_back(AOp.Seq);
          }
        }
        return;
      case TVerb::Trunc:
        if (TFileNode* file = FileOf(AOp)) file->Changes.push_back({AOp.Seq, false, AOp.Offset, 0, 0});
        return;
      case TVerb::Fsync: {
        const auto found = Bound.find(AOp.Id);
        if (found == Bound.end()) return Problem(AOp, "a sync of a file the recording never saw opened");
        (found->second.Folder ? Folders[found->second.Index].Syncs : Files[found->second.Index].Syncs)
            .push_back(AOp.Seq);
        SyncSeqs.push_back(AOp.Seq);
        return;
      }
      case TVerb::SyncAll:
        // A sync of everything covers every node; Kept checks it beside each node's own syncs.
        SyncAlls.push_back(AOp.Seq);
        SyncSeqs.push_back(AOp.Seq);
        return;
      case TVerb::Rename:
        return Rename(AOp);
      case TVerb::Link: {
        const std::optional<TPlace> from = Find(AOp.Path), to = Find(AOp.Path2);
        // Only a file can be linked, and only to a name that does not exist yet; the new name
        // shares the file's node, which Write turns into a hard link.
        if (!from || !to || !from->Entry || from->Entry->Folder || to->Entry)
          return Problem(AOp, "a link the model cannot follow: " + AOp.Path + " to " + AOp.Path2);
        return Change(to->Folder,
                      {AOp.Seq, "", to->Name, *from->Entry, "linked " + AOp.Path + " as " + AOp.Path2});
      }
      case TVerb::Unlink:
      case TVerb::Rmdir: {
        const std::optional<TPlace> place = Find(AOp.Path);
        // Only the name goes: the node stays, so writes through a descriptor still open keep
        // landing on it.
        if (!place || !place->Entry || place->Name.empty())
          return Problem(AOp, "removed, but never seen made: " + AOp.Path);
        return Change(place->Folder, {AOp.Seq, place->Name, "", *place->Entry, "removed " + AOp.Path});
      }
      case TVerb::Mkdir: {
        const std::optional<TPlace> place = Find(AOp.Path);
        if (!place || place->Entry || place->Name.empty())
          return Problem(AOp, "a folder made where the model cannot: " + AOp.Path);
        Folders.push_back({AOp.Path, AOp.Mode, {}, {}, {}, {}});
        return Change(place->Folder,
                      {AOp.Seq, "", place->Name, {true, Folders.size() - 1}, "made " + AOp.Path});
      }
      case TVerb::Chmod:
        // The mode is set at once rather than kept as a change, so every cut gets the file's last
        // mode.
        if (TFileNode* file = FileOf(AOp)) file->Mode = AOp.Mode;
        return;
      case TVerb::Unseen: {
        const auto found = Bound.find(AOp.Id);
        // A note that an open file is mapped only flags it for MappedPaths; any other unseen
        // activity is a problem.
        if (AOp.Text == "mapped" && found != Bound.end() && !found->second.Folder) {
          Files[found->second.Index].Mapped = true;
          return;
        }
        return Problem(AOp, "written where the recorder cannot see (" + AOp.Text + ")");
      }
      case TVerb::Exchange:
        return Problem(AOp, "an exchange of names or a link of a descriptor: " + AOp.Path);
      case TVerb::Mark:
        // A mark changes nothing in the model, though it still raises End.
        return;
    }
  }

  // ---- A cut ----

  // How many of the changes before the cut survive, given the syncs.
  static size_t Kept(const std::vector<uint64_t>& AChangeSeqs, const std::vector<uint64_t>& ASyncs,
                     const std::vector<uint64_t>& ASyncAlls, const TCut& ACut, std::mt19937& ARandom) {
    // For changes at {2, 5, 9}, syncs at {6} and a cut at 10: synced is 6, before is 3 and durable
    // is 2, so Lost keeps 2, Kept keeps 3 and SomeKept keeps 2 or 3. Survivors always form a
    // prefix, so a change is never kept while an earlier one is lost.
    const uint64_t synced =
        std::max(LastSyncBefore(ASyncs, ACut.Moment), LastSyncBefore(ASyncAlls, ACut.Moment));
    // Counts the changes with a sequence number below the moment; the operation at the moment
    // itself has not happened.
    const size_t before = static_cast<size_t>(
        std::lower_bound(AChangeSeqs.begin(), AChangeSeqs.end(), ACut.Moment) - AChangeSeqs.begin());
    const size_t durable = synced == 0
                               ? 0
                               : static_cast<size_t>(std::upper_bound(AChangeSeqs.begin(),
                                                                      AChangeSeqs.begin() + before, synced) -
                                                     AChangeSeqs.begin());
    switch (ACut.Unsynced) {
      case TUnsynced::Lost:
        return durable;
      case TUnsynced::Kept:
        return before;
      case TUnsynced::SomeKept:
        // Draws uniformly how many of the unsynced changes before the cut survive, from none to
        // all.
        return durable + std::uniform_int_distribution<size_t>(0, before - durable)(ARandom);
    }
    return durable;
  }

  template <class Change>
  static std::vector<uint64_t> SeqsOf(const std::vector<Change>& AChanges) {
    std::vector<uint64_t> seqs;
    for (const Change& change : AChanges) seqs.push_back(change.Seq);
    return seqs;
  }

  struct TKept {
    std::vector<size_t> Folders;
    std::vector<size_t> Files;
  };

  // One generator seeded from the cut is drawn in a fixed order, folders first and then files, so
  // Build and Losses reach the same kept counts for the same cut.
  TKept KeptAt(const TCut& ACut) const {
    std::mt19937 random(ACut.Seed);
    TKept kept;
    for (const TFolderNode& folder : Folders)
      kept.Folders.push_back(Kept(SeqsOf(folder.Changes), folder.Syncs, SyncAlls, ACut, random));
    for (const TFileNode& file : Files)
      kept.Files.push_back(Kept(SeqsOf(file.Changes), file.Syncs, SyncAlls, ACut, random));
    return kept;
  }

  // Replays a file's first AKept changes over its start bytes. A resize shrinks the file or pads
  // it with zero bytes, and a write extends it to fit: a 4-byte file written at offset 6 for 2
  // bytes becomes 8 bytes, with bytes 4 and 5 zero.
  std::string Content(size_t AFile, size_t AKept) const {
    const TFileNode& file = Files[AFile];
    std::string bytes = file.StartCopy.empty() ? std::string() : ReadAll(file.StartCopy);
    for (size_t i = 0; i < AKept; ++i) {
      const TFileChange& change = file.Changes[i];
      if (!change.Write) {
        bytes.resize(change.Offset);
        continue;
      }
      if (bytes.size() < change.Offset + change.Length) bytes.resize(change.Offset + change.Length);
      // A scratch operation holding only the data position and length is enough to fetch the
      // written bytes from the log.
      TOp write;
      write.DataOffset = change.DataOffset;
      write.Length = change.Length;
      const std::string_view data = Log->Bytes(write);
      std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(change.Offset));
    }
    return bytes;
  }

  // Removes everything in the target except skipped paths; a folder that holds a skipped path is
  // emptied recursively instead of being removed.
  void Empty(const fs::path& ATarget, const std::string& ALive) const {
    for (const fs::directory_entry& item : fs::directory_iterator(ATarget)) {
      const std::string live = ALive + "/" + item.path().filename().string();
      if (IsSkipped(live)) continue;
      bool holdsSkipped = false;
      for (const std::string& skipped : Skipped) holdsSkipped = holdsSkipped || IsUnder(skipped, live);
      if (holdsSkipped && item.is_directory()) {
        Empty(item.path(), live);
      } else {
        fs::remove_all(item.path());
      }
    }
  }

  // AFoldersWritten stops a folder node from being written twice. AWritten maps each file node to
  // the first path it was written to, so a later name of the same node becomes a hard link, as
  // linked names share one file.
  void Write(size_t AFolder, const fs::path& ATarget, const std::string& ALive, const TKept& AKept,
             std::map<size_t, fs::path>& AWritten, std::set<size_t>& AFoldersWritten) const {
    if (!AFoldersWritten.insert(AFolder).second) return;
    // A folder's names at the cut are its start content plus the kept prefix of its changes.
    std::map<std::string, TEntry> entries = Folders[AFolder].Initial;
    for (size_t i = 0; i < AKept.Folders[AFolder]; ++i) {
      const TFolderChange& change = Folders[AFolder].Changes[i];
      if (!change.Removed.empty()) entries.erase(change.Removed);
      if (!change.Added.empty()) entries[change.Added] = change.Entry;
    }
    for (const auto& [name, entry] : entries) {
      const fs::path target = ATarget / name;
      if (entry.Folder) {
        fs::create_directories(target);
        Write(entry.Index, target, ALive + "/" + name, AKept, AWritten, AFoldersWritten);
        // The folder's mode is set only after its content is written, so a read-only mode cannot
        // block writing inside it.
        fs::permissions(target, static_cast<fs::perms>(Folders[entry.Index].Mode), fs::perm_options::replace);
        continue;
      }
      // Skipped files are left as Empty kept them.
      if (IsSkipped(ALive + "/" + name)) continue;
      const auto earlier = AWritten.find(entry.Index);
      if (earlier != AWritten.end()) {
        fs::create_hard_link(earlier->second, target);
        continue;
      }
      const std::string bytes = Content(entry.Index, AKept.Files[entry.Index]);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) throw std::runtime_error("the crash state cannot be written: " + target.string());
      fs::permissions(target, static_cast<fs::perms>(Files[entry.Index].Mode), fs::perm_options::replace);
      AWritten[entry.Index] = target;
    }
  }
};

std::string TCut::Text() const {
  const char* unsynced = Unsynced == TUnsynced::Lost   ? "lost"
                         : Unsynced == TUnsynced::Kept ? "kept"
                                                       : "some kept";
  return "a cut before operation " + std::to_string(Moment) + ", unsynced changes " + unsynced + " (seed " +
         std::to_string(Seed) + ")";
}

// Trailing slashes are stripped from roots and skipped paths so IsUnder's prefix test lines up,
// and the root folder nodes are pushed before any scan so their indices match the roots. A root's
// mode comes from stat on its start copy, and a missing start copy throws; every logged operation
// is then followed in log order.
TReplay::TReplay(const TOpLog& ALog, std::vector<TRecordedFolder> AFolders, std::vector<std::string> ASkipped)
    : FModel(std::make_unique<TModel>()) {
  TModel& model = *FModel;
  model.Log = &ALog;
  model.Roots = std::move(AFolders);
  for (TRecordedFolder& root : model.Roots) root.Live = WithoutSlash(root.Live);
  for (std::string& skipped : ASkipped) model.Skipped.push_back(WithoutSlash(skipped));
  for (const TRecordedFolder& root : model.Roots) model.Folders.push_back({root.Live, 0755, {}, {}, {}, {}});
  for (size_t i = 0; i < model.Roots.size(); ++i) {
    struct stat info {};
    if (::stat(model.Roots[i].Start.c_str(), &info) != 0)
      throw std::runtime_error("no start copy at " + model.Roots[i].Start);
    model.Folders[i].Mode = static_cast<unsigned>(info.st_mode & 07777);
    model.ScanStart(i, model.Roots[i].Start, model.Roots[i].Live);
  }
  for (const TOp& op : ALog.Ops()) model.Follow(op);
}

TReplay::~TReplay() = default;

void TReplay::Build(const TCut& ACut, const std::vector<std::string>& ATargets) const {
  const TModel& model = *FModel;
  const TModel::TKept kept = model.KeptAt(ACut);
  std::map<size_t, fs::path> written;
  std::set<size_t> folders;
  for (size_t root = 0; root < model.Roots.size(); ++root) {
    // With no targets the state is written over the live folders themselves; otherwise there must
    // be one target per root.
    const fs::path target = ATargets.empty() ? fs::path(model.Roots[root].Live) : fs::path(ATargets[root]);
    fs::create_directories(target);
    // The file map and folder set are shared by all roots, so a file linked into two recorded
    // folders becomes one hard-linked file.
    model.Empty(target, model.Roots[root].Live);
    model.Write(root, target, model.Roots[root].Live, kept, written, folders);
  }
}

const std::vector<std::string>& TReplay::Problems() const {
  return FModel->Problems;
}

const std::vector<uint64_t>& TReplay::SyncSeqs() const {
  return FModel->SyncSeqs;
}

uint64_t TReplay::End() const {
  return FModel->End;
}

std::vector<std::string> TReplay::MappedPaths() const {
  std::vector<std::string> paths;
  for (const TFileNode& file : FModel->Files)
    if (file.Mapped) paths.push_back(file.Path);
  return paths;
}

// Folder changes are listed one by one, while file changes are only counted, naming the sequence
// number of the first lost one.
std::string TReplay::Losses(const TCut& ACut) const {
  const TModel& model = *FModel;
  const TModel::TKept kept = model.KeptAt(ACut);
  std::ostringstream text;
  for (size_t i = 0; i < model.Folders.size(); ++i) {
    const TFolderNode& folder = model.Folders[i];
    for (size_t c = kept.Folders[i]; c < folder.Changes.size() && folder.Changes[c].Seq < ACut.Moment; ++c)
      text << "  lost (folder not synced): " << folder.Changes[c].Text << " at " << folder.Changes[c].Seq
           << "\n";
  }
  for (size_t i = 0; i < model.Files.size(); ++i) {
    const TFileNode& file = model.Files[i];
    size_t lost = 0;
    for (size_t c = kept.Files[i]; c < file.Changes.size() && file.Changes[c].Seq < ACut.Moment; ++c) ++lost;
    if (lost > 0)
      text << "  lost (file not synced): " << lost << " of the changes of " << file.Path << " from operation "
           << file.Changes[kept.Files[i]].Seq << "\n";
  }
  return text.str();
}

std::string TReplay::OpText(uint64_t ASeq) const {
  const std::vector<TOp>& ops = FModel->Log->Ops();
  // The binary search requires the log's operations to be sorted by sequence number.
  const auto found = std::lower_bound(ops.begin(), ops.end(), ASeq,
                                      [](const TOp& op, uint64_t seq) { return op.Seq < seq; });
  if (found == ops.end() || found->Seq != ASeq) return "operation " + std::to_string(ASeq) + ": none";
  // Indexed by the verb's enum value, so the order of these names must match TVerb.
  static const char* kVerbs[] = {"open",   "write", "trunc", "fsync", "syncfs", "rename",   "link",
                                 "unlink", "mkdir", "rmdir", "chmod", "unseen", "exchange", "mark"};
  std::string text = "operation " + std::to_string(ASeq) + " (pid " + std::to_string(found->Pid) +
                     "): " + kVerbs[static_cast<int>(found->Verb)];
  if (!found->Path.empty()) text += " " + found->Path;
  if (!found->Path2.empty()) text += " " + found->Path2;
  // Descriptor operations carry no path of their own, so the path of the node bound to the
  // descriptor is added.
  if (found->Verb == TVerb::Write || found->Verb == TVerb::Trunc || found->Verb == TVerb::Fsync) {
    const auto bound = FModel->Bound.find(found->Id);
    if (bound != FModel->Bound.end())
      text += " " + (bound->second.Folder ? FModel->Folders[bound->second.Index].Path
                                          : FModel->Files[bound->second.Index].Path);
  }
  if (!found->Text.empty()) text += " " + found->Text;
  return text;
}

namespace {

void Compare(const fs::path& AExpected, const fs::path& AActual, const std::string& ARelative,
             const std::vector<std::string>& AIgnored, std::vector<std::string>& ADifferences) {
  // Errors are ignored, so a folder that is absent reads as empty and all names expected inside it
  // are reported as missing.
  auto names = [](const fs::path& AFolder) {
    std::map<std::string, bool> found;  // name -> a folder
    std::error_code ec;
    for (const fs::directory_entry& item : fs::directory_iterator(AFolder, ec))
      found[item.path().filename().string()] = item.is_directory();
    return found;
  };
  const std::map<std::string, bool> expected = names(AExpected), actual = names(AActual);
  std::set<std::string> all;
  for (const auto& [name, folder] : expected) all.insert(name);
  for (const auto& [name, folder] : actual) all.insert(name);
  for (const std::string& name : all) {
    // Paths are relative to both roots, and the ignored paths are matched against them component
    // by component.
    const std::string relative = ARelative.empty() ? name : ARelative + "/" + name;
    bool ignored = false;
    for (const std::string& path : AIgnored) ignored = ignored || IsUnder(relative, path);
    if (ignored) continue;
    const auto e = expected.find(name), a = actual.find(name);
    if (e == expected.end() || a == actual.end()) {
      // A name found only in the actual tree is reported as not expected, and one found only in
      // the expected tree as missing.
      ADifferences.push_back(relative + (e == expected.end() ? ": not expected" : ": missing"));
    } else if (e->second != a->second) {
      ADifferences.push_back(relative + ": a file in one and a folder in the other");
    } else if (e->second) {
      Compare(AExpected / name, AActual / name, relative, AIgnored, ADifferences);
    } else if (ReadAll((AExpected / name).string()) != ReadAll((AActual / name).string())) {
      ADifferences.push_back(relative + ": other bytes (" + std::to_string(fs::file_size(AExpected / name)) +
                             " expected, " + std::to_string(fs::file_size(AActual / name)) + " found)");
    }
  }
}

}  // namespace

// An empty result means the two trees match outside the ignored paths, in names, in kinds and in
// bytes.
std::vector<std::string> FolderDifferences(const std::string& AExpected, const std::string& AActual,
                                           const std::vector<std::string>& AIgnored) {
  std::vector<std::string> differences;
  Compare(AExpected, AActual, "", AIgnored, differences);
  return differences;
}

}  // namespace tarvex::powercut
