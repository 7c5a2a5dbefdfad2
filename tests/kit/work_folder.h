// The one folder in which the test program keeps all it makes on disk: made
// new for each run, under a fresh name, in one call that gives it its owner
// (Administrators) and a protected DACL that admits only SYSTEM and
// Administrators, in a parent where a standard user may make entries but
// may neither rename nor delete those of others (the system's Temp
// folder). No standard user can then put anything into it, or anything in
// its place: what the tests delete in it is never reached through a link or
// a folder that someone else put there.
//
// Wine keeps neither the owner nor the DACL a folder is made with (it
// shows an owner and a DACL derived from the Unix owner and mode) and
// enforces no file DACL: there the folder is the kit's where its owner is
// this (the only) user and its mode admits no one else.
#ifndef KESTRIN_E2E_WORK_FOLDER_H_
#define KESTRIN_E2E_WORK_FOLDER_H_

#include <string>

namespace e2e {

// The system's Temp folder (not TEMP's, which the caller may have set), in
// its long form, ending in a backslash; or "" and `error`.
std::string WorkFolderParent(std::string* error);
// "" where no one but SYSTEM, Administrators and TrustedInstaller may
// delete or rename what others made in `parent` (nor change its DACL or
// owner), and it is not a link; else why not.
std::string CheckParent(const std::string& parent);
// A fresh name for a work folder in `parent`.
std::string FreshWorkFolderName(const std::string& parent);
// Makes `path` new, owned and protected as above: false where it cannot
// be made, or was there before (ERROR_ALREADY_EXISTS then).
bool MakeWorkFolderAt(const std::string& path);
// "" where `path` is a folder the kit made as above (not a link, its owner
// and DACL as the kit gave them); else why it is not.
std::string NotTheKitsFolder(const std::string& path);

}  // namespace e2e

#endif  // KESTRIN_E2E_WORK_FOLDER_H_
