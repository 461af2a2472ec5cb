/*
 * Builds a tree of XmlNode objects from XML text or a file with expat, raising an event when an
 * element starts and another when it ends. Both loaders clear the document, then run a Parse on
 * the stack whose Begin installs the callbacks and whose Feed pushes bytes through them. The
 * callbacks share a stack of open elements, which decides where each new node and each piece of
 * text goes. A failed load returns false with the reason in error_, and nodes built before the
 * failure stay in the tree.
 */
#include "platform/xml_document.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/ascii_text.h"

namespace {

// The accessors return references, so an out-of-range index needs a string that outlives the call.
// Callers cannot tell this result from an attribute that is really empty.
const std::string kEmpty;

std::string TrimXmlSpace(const std::string& s) { return sqtext::TrimOf(s, " \t\r\n"); }

bool SameAsciiNoCase(const char* a, const char* b) { return sqtext::EqualNoCase(a, b); }

// Code points of windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to themselves.
constexpr int kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Expat asks here only about encodings it does not handle itself; an error return makes the parse
// fail. Each byte maps to one code point, so no convert function is needed: byte 0x80 becomes
// 0x20AC, while 0xE9 stays 0xE9.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  if (!SameAsciiNoCase(name, "windows-1252") && !SameAsciiNoCase(name, "cp1252")) {
    return XML_STATUS_ERROR;
  }
  for (int i = 0; i < 256; ++i) info->map[i] = i;
  for (int i = 0; i < 32; ++i) info->map[0x80 + i] = kCp1252High[i];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

}  // namespace

XmlNode::~XmlNode() {
  // Torn down without recursion, so deeply nested input cannot exhaust the stack.
  std::vector<std::unique_ptr<XmlNode>> work = std::move(children_);
  while (!work.empty()) {
    std::unique_ptr<XmlNode> n = std::move(work.back());
    work.pop_back();
    // Grandchildren move to the work list before n dies, so its own destructor finds no children
    // and the call depth stays constant.
    for (auto& c : n->children_) work.push_back(std::move(c));
    n->children_.clear();
  }
}

const std::string& XmlNode::AttributeName(int index) const {
  if (index < 0 || index >= AttributeCount()) return kEmpty;
  return attributes_[static_cast<size_t>(index)].first;
}

const std::string& XmlNode::AttributeValue(int index) const {
  if (index < 0 || index >= AttributeCount()) return kEmpty;
  return attributes_[static_cast<size_t>(index)].second;
}

XmlNode* XmlNode::Nodes(int index) const {
  if (index < 0 || index >= NodeCount()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

// Refuses the root, which has no parent, and an element still being parsed. On success this node
// and its whole subtree are gone, and later siblings move down one index.
bool XmlNode::Delete() {
  if (parent_ == nullptr || open_) return false;
  auto& siblings = parent_->children_;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() == this) {
      siblings.erase(it);  // frees this node
      return true;
    }
  }
  return false;
}

// State of one load: expat's callbacks build the tree and raise the events.
struct XmlDocument::Parse {
  XmlDocument& doc;
  XML_Parser parser = nullptr;
  // A listed node keeps open_ set until its end tag, so Delete refuses it and a handler cannot
  // free an element that is still receiving content that way.
  std::vector<XmlNode*> open;  // elements the parser is inside, innermost last
  std::string failure;         // set when a callback stopped the parse

  explicit Parse(XmlDocument& d) : doc(d) {}

  // Keeps the first reason, because expat may still deliver a few callbacks after a stop.
  // XML_FALSE makes the stop final rather than resumable.
  void Stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  // Handler exceptions must not unwind through expat's C frames, so they are turned into a stopped
  // parse.
  void Raise(const NodeEvent& ev, XmlNode& node) {
    if (!ev) return;
    try {
      ev(doc, node);
    } catch (const std::exception& e) {
      Stop(std::string("node handler failed: ") + e.what());
    } catch (...) {
      Stop("node handler failed");
    }
  }

  static void XMLCALL Start(void* user, const XML_Char* name, const XML_Char** atts) {
    auto* p = static_cast<Parse*>(user);
    try {
      std::unique_ptr<XmlNode> node(new XmlNode());
      node->name_ = name;
      // Expat passes names and values alternately in one array ended by a null pointer.
      for (size_t i = 0; atts[i] != nullptr && atts[i + 1] != nullptr; i += 2) {
        node->attributes_.emplace_back(atts[i], atts[i + 1]);
      }
      node->open_ = true;
      XmlNode* raw = node.get();
      if (p->open.empty()) {
        node->depth_ = 0;
        p->doc.root_ = std::move(node);
      } else {
        XmlNode* parent = p->open.back();
        node->depth_ = parent->depth_ + 1;
        node->parent_ = parent;
        parent->children_.push_back(std::move(node));
      }
      p->open.push_back(raw);
      // The node is already linked into the tree with its attributes and depth, but has no text or
      // children yet. For <a><b/></a>, a has depth 0 and b depth 1.
      p->Raise(p->doc.OnNodeNew, *raw);
    } catch (const std::exception& e) {
      p->Stop(std::string("out of resources: ") + e.what());
    }
  }

  static void XMLCALL End(void* user, const XML_Char*) {
    auto* p = static_cast<Parse*>(user);
    if (p->open.empty()) return;
    XmlNode* node = p->open.back();
    // Cleared before the event so that an OnNodeLoaded handler may Delete the finished node, which
    // keeps memory low on long inputs. The value is trimmed first too, so the handler sees its
    // final form.
    node->open_ = false;
    if (!p->doc.PreserveWhiteSpace) node->value_ = TrimXmlSpace(node->value_);
    p->Raise(p->doc.OnNodeLoaded, *node);
    p->open.pop_back();  // the handler may have freed the node: only the pointer is dropped
  }

  static void XMLCALL Text(void* user, const XML_Char* s, int len) {
    auto* p = static_cast<Parse*>(user);
    if (p->open.empty() || len <= 0) return;
    try {
      // Expat may split one run of text over several calls, hence the append. Text around child
      // elements is joined: <a>x<b/>y</a> gives a the value "xy".
      p->open.back()->value_.append(s, static_cast<size_t>(len));
    } catch (const std::exception& e) {
      p->Stop(std::string("out of resources: ") + e.what());
    }
  }

  // Stopping at the declaration means no declared entity is ever expanded, so nested entities
  // cannot inflate a small input. Predefined ones such as &amp; need no declaration and still
  // work.
  static void XMLCALL EntityDecl(void* user, const XML_Char*, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
    static_cast<Parse*>(user)->Stop("entity declarations are refused");
  }

  bool Begin() {
    parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
      failure = "parser could not be created";
      return false;
    }
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Start, &End);
    XML_SetCharacterDataHandler(parser, &Text);
    XML_SetEntityDeclHandler(parser, &EntityDecl);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, &UnknownEncoding, nullptr);
    return true;
  }

  // One chunk; false once the parse has failed.
  bool Feed(const char* data, size_t len, bool last) {
    while (true) {
      // XML_Parse takes an int length, so larger input goes in pieces of at most 1 GiB, and only
      // the last piece may be marked final. With last set, 2.5 GiB becomes 1, 1 and 0.5 GiB.
      int n = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
      bool final_piece = last && static_cast<size_t>(n) == len;
      if (XML_Parse(parser, data, n, final_piece ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
        // A reason left by a callback is kept, since expat itself would only report that parsing
        // was aborted.
        if (failure.empty()) {
          failure = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                    XML_ErrorString(XML_GetErrorCode(parser));
        }
        return false;
      }
      if (!failure.empty()) return false;
      data += n;
      len -= static_cast<size_t>(n);
      if (len == 0) return true;
    }
  }

  ~Parse() {
    // After a failed parse some elements never saw their end tag; clearing the flag lets Delete
    // work on them later.
    for (XmlNode* n : open) n->open_ = false;
    if (parser != nullptr) XML_ParserFree(parser);
  }
};

XmlDocument::~XmlDocument() = default;

void XmlDocument::Clear() {
  root_.reset();
  error_.clear();
}

bool XmlDocument::LoadFromString(std::string_view text) {
  Clear();
  Parse p(*this);
  // The whole text is one final chunk, so empty text fails because it has no root element.
  bool ok = p.Begin() && p.Feed(text.data(), text.size(), true);
  if (!ok) error_ = p.failure;
  return ok;
}

bool XmlDocument::LoadFromFile(const std::string& path) {
  Clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  Parse p(*this);
  bool ok = p.Begin();
  std::vector<char> buf(64 * 1024);
  while (ok) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      p.failure = std::string("read failed: ") + std::strerror(errno);
      ok = false;
      break;
    }
    // The end of the file shows only as a read of 0 bytes, so that read feeds an empty final
    // chunk, which makes expat check that the document is complete. A 100 KiB file typically takes
    // reads of 65536, 36864 and 0 bytes.
    ok = p.Feed(buf.data(), static_cast<size_t>(got), got == 0);
    if (got == 0) break;
  }
  ::close(fd);
  if (!ok) error_ = p.failure;
  return ok;
}
