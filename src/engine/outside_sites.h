#pragma once
// Hosts of the outside sites whose pages the readers understand. They are settings: empty
// by default, and an empty host matches nothing.
#include <string>

#include "tasks/url_parse.h"

// Video site: watch pages with a stream map (VideoSiteHost, tasks/url_parse.h), and its
// short-link host, which is VideoShortLinkHost under the readers' name.
extern std::string& VideoSiteShortHost;

// Radio service: episode and console pages that name RealMedia metafiles.
extern std::string RadioServiceHost;
extern std::string RadioServiceWebAddress;  // scheme and host, no trailing "/"
