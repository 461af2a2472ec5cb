#pragma once
// Readers of files a finished download left on disk: ASX metafiles, station lists, PLS
// playlists, a radio server's administrator page and a video site's watch page.
// Each is a plain function of the file and the task's addresses; the caller copies the
// results into the task record and the worker's FoundUrlList.
#include <optional>
#include <string>
#include <vector>

struct FoundUrlsResult {
  bool Ok = false;
  // Entries in order, without repeats; a station-list entry is address + "<NAME>" + name.
  std::vector<std::string> FoundUrlList;
};

// REF and ENTRYREF addresses of an ASX file. Ok when the first non-empty line opens an ASX
// document; relative addresses are joined to the scheme and host of sourceUrl.
FoundUrlsResult ReadAsxRefs(const std::string& localPath, const std::string& sourceUrl);

// "streamurl" / "name" members of a station-list page, one entry per line at most.
// Ok when the file exists.
FoundUrlsResult ReadStationList(const std::string& localPath);

// The first non-empty line is "[playlist]" or starts with "http://" (any case).
bool IsPlsFile(const std::string& localPath);

// The address one line of a stream's text answer names: from its first "http://" (any case) up
// to the first blank, control byte, quote, apostrophe, "<" or ">", as written but for the scheme,
// which comes as "http://". Empty when the line holds no "http://".
std::string TextAnswerAddress(const std::string& line);

// The addresses of a text answer, one a line, in order; a repeated address ends the reading.
std::vector<std::string> ReadTextAnswerAddresses(const std::string& localPath);

// The file holds the title line of a SHOUTcast administrator page.
bool IsShoutcastAdminPage(const std::string& localPath);

struct VideoPageMirror {
  std::string MirrorURL;
  std::string MirrorType;
  std::string MirrorQuality;
};

struct VideoPageResult {
  // The stream chosen by quality; empty when none.
  std::string Address;
  // Set when the page gave a title (goes to PageTitle).
  std::optional<std::string> PageTitle;
  // Replaces the task's mirror list (MirrorQuan = Mirrors.size()); other mirror fields 0.
  std::vector<VideoPageMirror> Mirrors;
};

// Title and stream map of a watch page fetched from sourceUrl. A text file is deleted after
// reading, whichever site it came from.
VideoPageResult ReadVideoPage(const std::string& localPath, const std::string& sourceUrl);
