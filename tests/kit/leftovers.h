// The one record of what a run of the test program made, and its removal.
// Before the program makes anything outside its own memory (its work
// folder, C:\n, the driver's key, a system file moved aside), it writes
// what it is about to make into a journal in the registry,
// HKLM\SOFTWARE\Kestrin-selftest\Made, where only administrators may write;
// once it has removed the thing again, the entry goes. The run's tear-down
// undoes the journal; a run that starts while the journal has entries (a
// killed run's) undoes them first, the same way: each thing only if it is
// still recognisably the tests' own. One run at a time holds the
// machine-wide lock that makes this safe.
#ifndef KESTRIN_E2E_LEFTOVERS_H_
#define KESTRIN_E2E_LEFTOVERS_H_

#include <string>
#include <vector>

namespace e2e {

enum class Made {
  kTree,       // the run's work folder (work_folder.h), with all it holds
  kFile,       // a file whose whole content is `extra`
  kAside,      // a file moved to `extra`, to be moved back
  kDriverKey,  // the driver's service key, made by the tests
};

// Journals `path` as about to be made. False where the journal cannot be
// written (then nothing may be made). A run that this program started of
// itself (Nested) keeps its journal in memory.
bool Journal(Made kind, const std::string& path, const std::string& extra = {});
// `path` was removed again: its entry goes.
void Unjournal(const std::string& path);
// Takes the machine-wide lock of the test program, held until it ends: a
// mutex in a private namespace that only administrators can make (under
// Wine, which has none, a mutex in Global\). "" on success, else why not
// (another run holds it).
std::string TakeLock();
// Removes what the journal holds, each thing only if it is still
// recognisably the tests' own: at the start, what a killed run left; at
// the end, what this run made. One line in `said` for each thing removed or
// left as no longer the tests' own, the latter also in `left_alone`. "" on
// success, else what of the tests' own could not be removed (its entry
// stays).
std::string UndoJournal(std::vector<std::string>* said,
                        std::vector<std::string>* left_alone = nullptr);

// True in a run that this program started of itself, to see it refuse
// (--kestrin-nested): it takes no lock and keeps its journal in memory, so
// that it never touches the starting run's things.
bool Nested();

}  // namespace e2e

#endif  // KESTRIN_E2E_LEFTOVERS_H_
