#pragma once
// The stream address in a downloaded page of the audio-sharing site, and the browser cache.
#include <cstdint>
#include <string>
#include <vector>

// Scans the page file for the first line holding the "streamurl" tag. Returns the address
// (empty when there is none or the file cannot be read); found tells whether such a line was
// there, and title then holds the page's song title (cut to 250 bytes, name characters removed).
std::string ScanStreamUrlPage(const std::string& pagePath, std::string& title, bool& found);
// The same scan over the page's text.
std::string ScanStreamUrlText(const std::string& text, std::string& title, bool& found);

// The stream address in the task's downloaded page (LocalPath); stores the page's title in
// PageTitle when the page has the tag. Empty for task numbers below 1 and missing pages.
std::string ExtractStreamUrlFromPage(int32_t taskNo);

// Empties the system browser's URL cache. There is no browser store here: nothing to clear.
void ClearUrlCache();

// Host of the maker's sample links; empty, nothing in the program sets it (no links without it).
extern std::string SampleLinksHost;

// The sample links (paths "/1.flv", "/2.flv", "/3.flv" on SampleLinksHost) when path is an
// existing text file; otherwise none.
std::vector<std::string> GetSampleLinks(const std::string& path);
