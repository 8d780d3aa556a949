#pragma once
// The few DOM operations XmlNavigator needs, kept in one place so that another DOM library can
// stand behind the navigator. Text is narrow (UTF-8); bytes pass through unchanged.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ResultCodes.h"

namespace pw::dom {

// A node of a document: a light handle that stays valid while its document lives, or until
// the document is told to release it. A null node is "none".
// Why a text could not be read as a document: its line (1-based; 0 when not known) and the
// parser's reason.
struct LoadFailure {
  std::size_t line = 0;
  std::string reason;
};

struct Node {
  void* impl = nullptr;
  explicit operator bool() const { return impl != nullptr; }
  bool operator==(const Node&) const = default;
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Creates an empty document; result code as COM gives it (negative on failure).
  static Result Create(std::unique_ptr<Document>* document);

  // loadXML: drops the old content and parses the whole text; false when not well-formed,
  // in which case the document is empty afterwards.
  bool LoadXml(std::string_view text);

  // Reads a whole file's bytes in whichever encoding its byte-order mark or declaration names
  // (UTF-8 when neither does); on failure the document is empty and failure says where and why.
  bool LoadBytes(std::string_view bytes, LoadFailure* failure);
  // The line of the file where node starts, for messages about it; 0 when the DOM keeps no
  // positions.
  std::size_t LineOf(Node node) const;

  Node AsNode() const;  // the document node; its parent is none

  // Lets the DOM free every handle it gave out except those kept (a DOM whose handles are
  // counted references would otherwise hold every node it was ever asked for).
  void ReleaseNodesExcept(std::initializer_list<Node> kept);

  // createElement + insertBefore(parent, before) / appendChild(parent) when before is none.
  Node InsertNewElement(Node parent, Node before, std::string_view name);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

enum class NodeKind { kElement, kText, kOther };  // text: text and CDATA sections

bool IsElement(Node node);  // nodeType == 1
NodeKind KindOf(Node node);
std::string Value(Node node);     // nodeValue: a text node's own text
std::string NodeName(Node node);  // nodeName
Node ParentNode(Node node);       // none for the document node
Node FirstChild(Node node);
Node NextSibling(Node node);
std::string Text(Node node);  // text of all descendants, concatenated
bool HasChildNodes(Node node);

// attributes.getNamedItem(name).nodeValue: false when the element has no such attribute.
bool GetAttribute(Node element, std::string_view name, std::string* value);
// createAttribute + value + setNamedItem: replaces an attribute of the same name.
bool SetAttribute(Node element, std::string_view name, std::string_view value);

}  // namespace pw::dom
