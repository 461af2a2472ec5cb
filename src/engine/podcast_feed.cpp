/*
 * Reads a podcast feed and returns the episodes not yet in the caller's list. The XML parser
 * drives the work through two events: a new item element stores the item before it and clears the
 * buffer, and each loaded node copies its text into the buffer and is then deleted. An item is
 * therefore stored only when the next one begins, and Read stores the last one after the parse.
 * FeedItemTexts and FeedItemPending carry the current item between the events.
 */
#include "engine/podcast_feed.h"

#include <array>
#include <cstdint>
#include <exception>

#include "engine/reader_text.h"
#include "platform/file_util.h"
#include "platform/xml_document.h"

using namespace reader_text;

namespace {

// Indexes into FeedItemTexts; a further entry needs a larger array there.
enum FeedText { kTitle, kLink, kDescription, kEnclosureUrl, kEnclosureLength, kPubDateText, kPubDate };

// Text before the next blank, trimmed, and the rest after it; empty when no blank is left.
std::string TakeToken(std::string& text) {
  // The last word has no blank behind it, so it is never returned and text stays as it is; in a
  // feed date that is the zone. Two blanks in a row give an empty token.
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return std::string();
  std::string token = Trim(text.substr(0, blank));
  text = text.substr(blank + 1);
  return token;
}

std::string MonthNumber(const std::string& name) {
  static const struct {
    const char* number;
    const char* shortName;
    const char* longName;
  } kMonths[] = {{"01", "jan", "january"}, {"02", "feb", "february"}, {"03", "mar", "march"},
                 {"04", "apr", "april"},   {"05", "may", "may"},       {"06", "jun", "june"},
                 {"07", "jul", "july"},    {"08", "aug", "august"},    {"09", "sep", "september"},
                 {"10", "oct", "october"}, {"11", "nov", "november"},  {"12", "dec", "december"}};
  // Only the whole short or long name fits: "Mar" and "MARCH" give "03", "Sept" gives an empty
  // string.
  std::string lower = LowerCase(name);
  for (const auto& m : kMonths) {
    if (lower == m.shortName || lower == m.longName) return m.number;
  }
  return std::string();
}

class PodcastFeedReader {
 public:
  PodcastFeedReader(const std::vector<TPodcastItemInfo>& items, PodcastFeedResult& result)
      : items_(items), result_(result) {}

  void Read(const std::string& fileName) {
    ClearPending();
    {
      XmlDocument doc;
      doc.OnNodeNew = [this](XmlDocument& d, XmlNode& n) { OnFeedNodeNew(d, n); };
      doc.OnNodeLoaded = [this](XmlDocument& d, XmlNode& n) { OnFeedNodeLoaded(d, n); };
      // The events fire inside this call. When it fails, the items met before the error are still
      // kept, and Complete and ParseError tell the caller.
      result_.Complete = doc.LoadFromFile(fileName);
      result_.ParseError = doc.LastError();
    }
    if (FeedItemPending == 1) StorePending();
    ClearPending();
  }

  void OnFeedNodeNew(XmlDocument&, XmlNode& node) {
    if (node.Depth() != 2 || LowerCase(node.Name()) != "item") return;
    if (FeedItemPending == 1) StorePending();
    // Each item starts empty, so one without an enclosure lends nothing to the next.
    ClearPending();
  }

  void OnFeedNodeLoaded(XmlDocument&, XmlNode& node) {
    try {
      ApplyNode(node);
    } catch (const std::exception&) {
      // The node is skipped; the parse goes on.
    }
    // Deleting loaded nodes keeps a long feed from building up in memory. It must come last, as
    // node is gone afterwards; the root at depth 0 stays.
    if (node.Depth() > 0) node.Delete();
  }

 private:
  void ApplyNode(const XmlNode& node) {
    std::string name = LowerCase(node.Name());
    // The root is depth 0, so depth 2 holds the channel's own title and description beside the
    // items, and an item's children are at depth 3.
    if (node.Depth() == 2) {
      if (name == "title") result_.EpisodeTitle = node.Value();
      if (name == "description") result_.Comment = node.Value();
      return;
    }
    // Only an item's own children describe the episode (not those of the channel's image).
    if (node.Depth() != 3 || node.Parent() == nullptr || LowerCase(node.Parent()->Name()) != "item") {
      return;
    }
    if (name == "title") {
      FeedItemTexts[kTitle] = node.Value();
    } else if (name == "link") {
      FeedItemTexts[kLink] = node.Value();
    } else if (name == "description") {
      FeedItemTexts[kDescription] = node.Value();
    } else if (name == "enclosure") {
      for (int i = 0; i < node.AttributeCount(); ++i) {
        std::string attr = LowerCase(node.AttributeName(i));
        if (attr == "url") {
          FeedItemTexts[kEnclosureUrl] = node.AttributeValue(i);
          // Only an enclosure address makes the item worth storing; an item without one is dropped
          // at the next ClearPending.
          FeedItemPending = 1;
        } else if (attr == "length") {
          FeedItemTexts[kEnclosureLength] = node.AttributeValue(i);
        }
      }
    } else if (name == "pubdate") {
      FeedItemTexts[kPubDateText] = Trim(node.Value());
      FeedItemTexts[kPubDate] = NormalizePubDate(FeedItemTexts[kPubDateText]);
    }
  }

  void ClearPending() {
    FeedItemPending = 0;
    for (auto& t : FeedItemTexts) t.clear();
  }

  // An episode is the same when title, enclosure address and date as found all agree, whatever
  // their case. A changed title alone makes it a new one.
  bool Listed(const std::vector<TPodcastItemInfo>& list) const {
    std::string title = LowerCase(FeedItemTexts[kTitle]);
    std::string url = LowerCase(FeedItemTexts[kEnclosureUrl]);
    std::string date = LowerCase(FeedItemTexts[kPubDateText]);
    for (const auto& e : list) {
      // Deleted episodes count: a deleted episode is never fetched again.
      if (LowerCase(e.ItemTitle) == title && LowerCase(e.EnclosureURL) == url &&
          LowerCase(e.PubDateText) == date) {
        return true;
      }
    }
    return false;
  }

  void StorePending() {
    const std::string& url = FeedItemTexts[kEnclosureUrl];
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "ftp://")) return;
    // The second check catches an item that the same feed lists twice.
    if (Listed(items_) || Listed(result_.NewPodcastItems)) return;
    TPodcastItemInfo e;
    e.ItemTitle = FeedItemTexts[kTitle];
    e.ItemLink = FeedItemTexts[kLink];
    e.ItemDescription = FeedItemTexts[kDescription];
    e.EnclosureURL = url;
    e.EnclosureLength = FeedItemTexts[kEnclosureLength];
    e.PubDateText = FeedItemTexts[kPubDateText];
    e.PubDate = FeedItemTexts[kPubDate];
    result_.NewPodcastItems.push_back(std::move(e));
  }

  const std::vector<TPodcastItemInfo>& items_;
  PodcastFeedResult& result_;
  uint8_t FeedItemPending = 0;
  // title, link, description, enclosure address, enclosure length, date as found, normalised date
  std::array<std::string, 7> FeedItemTexts;
};

}  // namespace

std::string NormalizePubDate(const std::string& pubDateText) {
  std::string text = Trim(pubDateText);
  // The first word is taken for the weekday and dropped unread. "Tue, 5 Mar 2024 10:20:30 GMT"
  // leaves "5 Mar 2024 10:20:30 GMT" and ends as "2024-03-05 10:20:30".
  size_t blank = text.find(' ');
  if (blank != std::string::npos) text = text.substr(blank + 1);
  if (text.empty()) return std::string();
  std::string day = TakeToken(text);
  std::string month = TakeToken(text);
  std::string year = TakeToken(text);
  std::string time = TakeToken(text);
  if (day.size() == 1) day = "0" + day;
  std::string number = MonthNumber(month);
  // An unknown month voids the whole date, which also covers text with too few words.
  if (number.empty()) return std::string();
  return year + "-" + number + "-" + day + " " + time;
}

PodcastFeedResult ReadPodcastFeed(const std::string& categoryKey, const std::string& fileName,
                                  const std::vector<TPodcastItemInfo>& podcastItems) {
  PodcastFeedResult result;
  // Read stays false for another category key or a missing file, which tells the caller that no
  // parse was tried.
  if (categoryKey != "16" || !RegularFileExists(fileName)) return result;
  result.Read = true;
  PodcastFeedReader reader(podcastItems, result);
  reader.Read(fileName);
  return result;
}
