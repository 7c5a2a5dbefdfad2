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
  kTree,       // a folder of the tests' own, with all it holds; `extra` is
               // its identity (FolderIdentity), given once it is made, then
               // those of the folders made in it (MakeFolderIn)
  kFile,       // a file whose whole content is `extra`
  kFolder,     // a folder, removed when empty
  kAside,      // a file moved to `extra`, to be moved back
  kDriverKey,  // the driver's service key, made by the tests
};
// A folder of either kind, or one in a tree, that is a link now (into TEMP,
// the same user's programs may write unelevated) is never entered; nor is a
// folder in a tree that is not the one the tests made there (one moved in).

// Journals `path` as about to be made. False where the journal cannot be
// written (then nothing may be made). A run that this program started of
// itself (Nested) keeps its journal in memory.
bool Journal(Made kind, const std::string& path, const std::string& extra = {});
// Makes the folder `folder` in the journalled tree `tree` (made and
// identified already), and adds its identity to the tree's entry: a next
// run enters that folder, and no other put in its place. False where it
// cannot be made or journalled.
bool MakeFolderIn(const std::string& tree, const std::string& folder);
// `path` was removed again: its entry goes.
void Unjournal(const std::string& path);
// What tells the folder `path` from any other, as long as it exists (its
// volume and file index); "" where that cannot be read. A folder put in
// place of one the tests made has another.
std::string FolderIdentity(const std::string& path);

// Takes the machine-wide lock of the test program, held until it ends.
// "" on success, else why not (another run holds it).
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
