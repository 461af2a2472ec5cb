/*
 * Defines the site settings once for the program, all initially empty.
 */
#include "engine/outside_sites.h"

std::string VideoSiteHost;
std::string VideoSiteShortHost;
std::string RadioServiceHost;
std::string RadioServiceWebAddress;
