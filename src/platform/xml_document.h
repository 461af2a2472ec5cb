#pragma once
// A small XML document reader over expat, read in one pass with node events.
// Text and attribute values are UTF-8 with entity and character references resolved.
// Entity declarations are refused and nothing outside the file is ever loaded.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class XmlDocument;

// One element. Nodes are owned by their parent (the root by the document).
class XmlNode {
 public:
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  ~XmlNode();

  const std::string& Name() const { return name_; }
  // Number of elements above this one: the root element has depth 0.
  int Depth() const { return depth_; }
  // The element's own character data (CDATA included), without that of its children.
  const std::string& Value() const { return value_; }

  int AttributeCount() const { return static_cast<int>(attributes_.size()); }
  // Empty for an index out of range.
  const std::string& AttributeName(int index) const;
  const std::string& AttributeValue(int index) const;

  XmlNode* Parent() const { return parent_; }
  int NodeCount() const { return static_cast<int>(children_.size()); }
  XmlNode* Nodes(int index) const;
  // True while the parser is still inside the element.
  bool Open() const { return open_; }

  // Removes the node from its parent and frees it; the node must not be used afterwards.
  // Refused (false) for the root and for a node the parser is still inside.
  bool Delete();

 private:
  friend class XmlDocument;
  XmlNode() = default;

  std::string name_;
  int depth_ = 0;
  std::string value_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  XmlNode* parent_ = nullptr;
  std::vector<std::unique_ptr<XmlNode>> children_;
  bool open_ = false;
};

class XmlDocument {
 public:
  using NodeEvent = std::function<void(XmlDocument& sender, XmlNode& node)>;

  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;
  ~XmlDocument();

  // A node has begun: name, depth and attributes are known, its text and children are not.
  NodeEvent OnNodeNew;
  // A node and everything inside it is complete.
  NodeEvent OnNodeLoaded;
  // Off: leading and trailing white space of each value is dropped.
  bool PreserveWhiteSpace = false;

  // Replace the document with the one read from the file or the text. False on an open, read
  // or parse failure (LastError says which); the nodes read up to the fault stay.
  bool LoadFromFile(const std::string& path);
  bool LoadFromString(std::string_view text);

  XmlNode* Root() const { return root_.get(); }
  const std::string& LastError() const { return error_; }
  void Clear();

 private:
  struct Parse;
  friend struct Parse;

  std::unique_ptr<XmlNode> root_;
  std::string error_;
};
