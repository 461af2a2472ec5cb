/*
 * Gives the host strings their single definition, shared by the code that includes the header.
 */
#include "tasks/outside_sites.h"

std::string VideoSiteHost;
std::string VideoShortLinkHost;
std::string PlaylistRadioHosts[3];
std::string ListenRadioHost;
std::string WindowsMediaServiceHost;
std::string RadioServiceHost;
std::string RadioServiceWebAddress;
