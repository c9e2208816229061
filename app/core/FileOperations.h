// The file and folder operations of the main window's commands, without
// widgets. None of them replaces an existing file unless it says so; each
// reports failure by false and the system's reason in error.
#pragma once

#include <QString>

// Moves a file to a path that must not exist yet. The target is never
// replaced, not even by a file that appears meanwhile: the rename refuses an
// existing target, and across file systems the copy is put in place the same
// way before the original goes.
bool MoveFileNoReplace(const QString& from, const QString& to, QString& error);
// Copies a file into folder under its own name, keeping its mode and
// modification time. Like a move it never replaces a file of that name
// (also across file systems): the complete copy is linked in by a rename
// that refuses an existing target. A copy onto the file itself (its own
// folder, or a link to it) is refused.
bool CopyFileInto(const QString& from, const QString& folder, QString& error);
// Deletes a file for good; a file that is already gone counts as deleted.
bool DeleteFileForGood(const QString& path, QString& error);
// Creates a folder (and missing parents).
bool CreateFolder(const QString& path, QString& error);
// Renames a folder; refuses when the new path exists.
bool RenameFolder(const QString& from, const QString& to, QString& error);
// True when both paths lead to one existing file or folder.
bool IsSameFile(const QString& a, const QString& b);
// The system's text for an error number.
QString SystemErrorText(int error);
// The same, but an existing target is said in the user's language.
QString FileErrorText(int error);
