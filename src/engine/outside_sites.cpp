#include "engine/outside_sites.h"

std::string& VideoSiteShortHost = VideoShortLinkHost;
std::string RadioServiceHost;
std::string RadioServiceWebAddress;
