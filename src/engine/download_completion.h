#pragma once
// Completion of a general download (HTTP, stream kinds 0, 4 and 5) by the task's last
// connection: the final name, ICY and magic-byte naming, metafiles and pages whose addresses
// become child tasks, podcast feeds, the task's state and counters, and the conversion request.
//
// A task is finished only when its data is whole under its final name: a connection that could
// not write, or a rename that failed, records a failure text (SetTaskFailure), and the
// completion then ends the task in error with that text as its status, leaving the data in the
// temporary file so that a later start can resume.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TVoskThread;

// Addresses a media-check task found in a metafile; under MetaFileUrlsLock.
extern std::vector<std::string> MetaFileUrls;
extern std::mutex MetaFileUrlsLock;

// Failure of a task's run that must end it in error. The first text recorded wins; the
// completion takes it. Any thread.
void SetTaskFailure(int32_t taskNo, const std::string& text);
bool PeekTaskFailure(int32_t taskNo, std::string& text);
void ClearTaskFailure(int32_t taskNo);
// Peek and clear in one: whether a failure was recorded, its text in text.
bool TakeTaskFailure(int32_t taskNo, std::string& text);

// The completion; runs on the worker of the task's last connection.
void CompleteDownload(TVoskThread& th);

// ---- Naming and metafile tables ----

// 1 "FLV", 2 "CWS", 3 "ID3" by the first three bytes; 0 otherwise.
int32_t DetectMagic(const std::string& firstBytes);
// Extension (upper-cased, with its dot) that a finished file with this magic gets appended
// when its own extension differs; empty for magic 0.
std::string MagicExtension(int32_t magic);
// The extensions whose files are scanned for addresses (upper-cased, with the dot).
bool IsMetafileExtension(const std::string& upperExt);
// Content types (case-sensitive substrings) whose files are scanned for addresses.
bool IsMetafileContentType(const std::string& contentType);
// False when the first bytes show that a file of this extension is real media after all:
// head holds at least the first 16 bytes of the file (fewer when it is shorter), firstLine its
// first line.
bool LooksLikeMetafile(const std::string& upperExt, const std::string& head, const std::string& firstLine);
// Extension of an ICY recording and of its song files by the content type (case-blind):
// ".aac" for AAC ("/aac", "/aacp", "/x-aac"), ".ogg" for Ogg ("/ogg", "/x-ogg"), else ".mp3".
std::string IcyExtension(const std::string& contentType);
// A file name from an ICY stream title (or the old name) with an extension: the characters
// / \ : * ? " < > | become "-", control characters (C0, DEL, C1) go, no ".." is left, the title's
// leading dots go, and the title is cut to 200 bytes between characters.
std::string IcyTitleFileName(const std::string& title, const std::string& oldName, const std::string& ext);
