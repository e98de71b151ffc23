#pragma once

// The recording of a program's file operations, as the recorder (preloaded into
// the program) writes it and the replayer reads it. Shared by both; plain C++
// without the standard library, since the recorder keeps to libc.
//
// Three files side by side, named after the log:
//   <log>         one line per operation, in the order the operations took effect
//   <log>.data    the bytes of every write, one after the other
//   <log>.shared  the lock and the next sequence number, shared by every
//                 process that records (the server, tarvex-config, the test)
//
// A line is "<seq> <pid> <verb> <fields...>\n"; paths are absolute, with every
// byte outside '!'..'~' and every '%' written as %XX. A file is named by its
// "<device>:<inode>" (ids below); the verbs:
//   open <id> <kind f|d> <flags> <mode> <path>  a file or folder opened; flags
//                     "-" or letters: c created by this open, t truncated,
//                     s writes are synced (O_SYNC, O_DSYNC), u seen first at a
//                     write (its open was not seen)
//   write <id> <offset> <length> <data offset> <s|->  bytes written
//   trunc <id> <size>                a new size
//   fsync <id>                       fsync or fdatasync of a file or a folder
//   syncfs                           sync or syncfs: everything is on the disk
//   rename <from> <to>, link <from> <to>, unlink <path>, mkdir <path> <mode>,
//   rmdir <path>                     folder operations
//   chmod <id> <mode>                a file's permissions
//   unseen <id> <reason>             written in a way the recorder cannot follow
//                                    (a shared writable mapping, fallocate's
//                                    ranges, sendfile, copy_file_range)
//   exchange <from> <to>             names exchanged, or a descriptor linked
//   mark <text>                      a line of the test's: a request sent or answered
// The sequence numbers come from the shared counter: every process that records
// takes the shared lock around an operation and its line, so the numbers order
// the operations of all of them.
#include <pthread.h>
#include <stdint.h>

namespace tarvex::powercut {

// The environment of a recorded program.
inline constexpr const char* kLogVariable = "TARVEX_RECORD_LOG";
// The folders whose operations are recorded, separated by ':'; and folders
// within them that are not.
inline constexpr const char* kFoldersVariable = "TARVEX_RECORD_FOLDERS";
inline constexpr const char* kSkipVariable = "TARVEX_RECORD_SKIP";

inline constexpr const char* kDataSuffix = ".data";
inline constexpr const char* kSharedSuffix = ".shared";

// The layout of <log>.shared, made by the process that starts the recording.
struct TSharedState {
  pthread_mutex_t Lock;  // process-shared and robust
  uint64_t NextSeq;
};

}  // namespace tarvex::powercut
