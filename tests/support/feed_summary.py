# Prints what feedparser finds in a feed, in the form the feed reader tests compare:
#   channel<TAB>title<TAB>description
#   item<TAB>title<TAB>link<TAB>enclosure url<TAB>enclosure length<TAB>date as found
# one item line per entry whose last enclosure is an http:// or ftp:// address, without
# repeats of the same title, address and date (compared in lower case).
import sys

import feedparser


def text(v):
    return "" if v is None else str(v).strip()


def main(path):
    d = feedparser.parse(path)
    out = ["channel\t%s\t%s" % (text(d.feed.get("title")), text(d.feed.get("subtitle")))]
    seen = set()
    for e in d.entries:
        enclosures = e.get("enclosures", [])
        if not enclosures:
            continue
        last = enclosures[-1]
        url = text(last.get("href"))
        if not url.lower().startswith(("http://", "ftp://")):
            continue
        key = (text(e.get("title")).lower(), url.lower(), text(e.get("published")).lower())
        if key in seen:
            continue
        seen.add(key)
        out.append("item\t%s\t%s\t%s\t%s\t%s" % (text(e.get("title")), text(e.get("link")), url,
                                                 text(last.get("length")), text(e.get("published"))))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1])
