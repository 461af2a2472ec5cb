#pragma once
// Hosts of the outside sites that the classifiers and readers know by pattern. Nothing in the
// program sets them (tests do); an empty host switches its rule off.
#include <string>

// Video site: watch pages with a stream map ("<host>/watch?v=", "<host>/?v=", "<host>/user/").
extern std::string VideoSiteHost;
extern std::string VideoShortLinkHost;        // "<host>/"
extern std::string PlaylistRadioHosts[3];     // "http://<host>/" and ".pls?id="
extern std::string ListenRadioHost;           // "http://<host>/listen.php?pid="
extern std::string WindowsMediaServiceHost;   // "<host>/" (case-sensitive), Windows Media extension

// Radio service: episode and console pages that name RealMedia metafiles.
extern std::string RadioServiceHost;
extern std::string RadioServiceWebAddress;  // scheme and host, no trailing "/"
