#pragma once
// Folder tasks and their children, category keys, unique local names. A child of task p is a
// record whose ParentID is p's TaskID. Every walk up or down the family visits a task once, so a
// chain of parents that runs in a circle ends the walk.
#include <cstdint>
#include <string>

// Recomputes the parent's progress and state from its children, then the grandparent's and so
// on; returns the last ancestor updated, 0 when the task has no parent.
int32_t UpdateParentTaskState(int32_t taskNo);
// The end of a child's run: UpdateParentTaskState, then the parent's TaskTime is stamped when the
// parent is finished now. Nothing for a task without parent.
void UpdateParentAfterRun(int32_t taskNo);
// Mode 1 marks the folder's children deleted (running ones excepted), down the whole subtree.
void MarkChildrenDeleted(int32_t folderTaskNo, int32_t mode);
// Gives every descendant of a folder task (not deleted) the category key.
void SetTaskCategory(int32_t folderTaskNo, int32_t categoryId);
// Moves a task, and the descendants that share its key, from one category key to another.
void MoveTaskCategoryKey(int32_t taskNo, const std::string& oldKey, const std::string& newKey);
// Marks every task of the category at this position deleted; with deleteFiles also deletes the
// files each task produced itself (DeleteTaskOwnFiles), never a file a task kept names.
void DeleteCategoryTasks(int32_t categoryPosition, bool deleteFiles);
// Deletes a task's own files: the final file when the task finished, LocalPath + ".kaplo" and
// its part files (".kaplo" followed by digits). Only plain files in a folder reached without
// symbolic links go; a link is never followed or removed, and a file another task's record
// names (FindOtherTaskWithFile) stays (all of them, when that is the final file). A song of
// the task whose file went leaves its list (ForgetDeletedSongFile).
void DeleteTaskOwnFiles(int32_t taskNo, const std::string& localPath, bool finished);
// The program deleted the file at path: every song of the task listed with that file is marked
// removed (state 4), and its row leaves the song list while the task is the one shown, so no
// row names a file that is gone (another recording may save a song under that name).
void ForgetDeletedSongFile(int32_t taskNo, const std::string& path);

// Numbers the task's LocalPath "base[n].ext" with the first n for which neither that file nor
// that file + ".kaplo" exists and whose files meet no file another task's record names
// (FindOtherTaskWithFile, FileMatch::Beside); updates FileName and LocalPath; path receives the
// new path.
void MakeUniqueLocalName(int32_t taskNo, std::string& path);
// The same for the second output (LocalPath2, FileName2).
void MakeUniqueFinalName(int32_t taskNo, std::string& path);
// The first free "base[n].ext" for a path (no file, no ".kaplo" beside it). A path numbered so
// already ("base[k].ext") goes on from k + 1: a name is numbered once. own, when given, is the
// path of the file being moved there, which counts as free: a file already numbered keeps its
// number instead of taking the next.
std::string UniqueNumberedPath(const std::string& path, const std::string& own = {});
