#pragma once
// Host texts of the outside sites whose pages the readers understand.

// Video site: watch pages with a stream map.
inline constexpr const char* VideoSiteHost = "youtube.com";
inline constexpr const char* VideoSiteShortHost = "youtu.be";

// Radio service: episode and console pages that name a RealMedia metafile.
inline constexpr const char* RadioServiceHost = "bbc.co.uk";
inline constexpr const char* RadioServiceWebAddress = "http://www.bbc.co.uk";
