#pragma once
// Hosts of the outside sites whose pages the readers understand. They are settings: empty
// by default, and an empty host matches nothing.
#include <string>

// Video site: watch pages with a stream map, and its short-link host.
extern std::string VideoSiteHost;
extern std::string VideoSiteShortHost;

// Radio service: episode and console pages that name RealMedia metafiles.
extern std::string RadioServiceHost;
extern std::string RadioServiceWebAddress;  // scheme and host, no trailing "/"
