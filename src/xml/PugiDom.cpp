// The DOM seam over pugixml.
#include <algorithm>
#include <pugixml.hpp>
#include <vector>

#include "xml/XmlDom.h"
#include "xml/XmlError.h"
#include "xml/XmlNames.h"

namespace pw::dom {
namespace {

// Node.impl holds pugixml's node pointer as it is, so a null handle becomes an empty
// pugi::xml_node, and pugixml answers queries on it with empty or null results.
pugi::xml_node ToPugi(Node node) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(node.impl));
}

// A missing parent, child or sibling has a null internal object, so it comes back as a null Node.
Node FromPugi(pugi::xml_node node) { return Node{node.internal_object()}; }

// pugixml accepts fragments; a DOM document holds one root element and no text beside it.
bool HasSingleRoot(const pugi::xml_document& doc) {
  // Example: "<a/><b/>" counts 2 and an empty text counts 0, so both are refused. "<?xml
  // version='1.0'?><!--c--><a/>" counts 1 and is accepted. Comments, processing instructions and
  // doctypes fall to the default case.
  int elements = 0;
  for (pugi::xml_node child : doc.children()) {
    switch (child.type()) {
      case pugi::node_declaration:
        // A declaration that follows a comment or an element is refused.
        if (child != doc.first_child()) return false;
        break;
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        return false;
      default:
        break;
    }
  }
  return elements == 1;
}

// Collects text depth-first in document order and skips comments and processing instructions.
// Example: <a>x<b>y</b><!--c-->z</a> gives "xyz".
void AppendText(pugi::xml_node node, std::string* out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out->append(child.value());
    } else if (child.type() == pugi::node_element) {
      AppendText(child, out);
    }
  }
}

}  // namespace

struct Document::Impl {
  pugi::xml_document doc;
  std::vector<std::size_t> newlines;  // offsets of the loaded bytes' line feeds, for LineOf
  bool positions = false;             // loaded by LoadBytes, which keeps them

  std::size_t LineAt(std::ptrdiff_t offset) const {
    if (offset < 0) return 0;
    auto before =
        std::lower_bound(newlines.begin(), newlines.end(), static_cast<std::size_t>(offset));
    return static_cast<std::size_t>(before - newlines.begin()) + 1;
  }
};

Document::Document() : m_impl(std::make_unique<Impl>()) {}
Document::~Document() = default;

Result Document::Create(std::unique_ptr<Document>* document) {
  try {
    *document = std::make_unique<Document>();
    return kErrorSuccess;
  } catch (const std::bad_alloc&) {
    return kEOutOfMemory;
  }
}

bool Document::LoadXml(std::string_view text) {
  m_impl->doc.reset();
  m_impl->newlines.clear();
  // Text loaded this way keeps no line table, so LineOf answers 0 for its nodes.
  m_impl->positions = false;
  // Fragment mode keeps text outside the root as nodes, so HasSingleRoot can refuse it.
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_declaration |
                                pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype |
                                pugi::parse_fragment;
  pugi::xml_parse_result result =
      m_impl->doc.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
  // Running out of memory is raised rather than returned, so a caller never mistakes it for
  // malformed text.
  if (result.status == pugi::status_out_of_memory) {
    m_impl->doc.reset();
    throw XmlError(kEOutOfMemory, "out of memory while parsing XML");
  }
  // Resetting on refusal leaves the document empty, as the header promises.
  if (!result || !HasSingleRoot(m_impl->doc)) {
    m_impl->doc.reset();
    return false;
  }
  return true;
}

bool Document::LoadBytes(std::string_view bytes, LoadFailure* failure) {
  m_impl->doc.reset();
  m_impl->newlines.clear();
  m_impl->positions = true;
  // Every line feed is recorded before parsing, so a parse error's offset can be turned into a
  // line.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') m_impl->newlines.push_back(i);
  }
  pugi::xml_parse_result result =
      m_impl->doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (result.status == pugi::status_out_of_memory) {
    m_impl->doc.reset();
    throw XmlError(kEOutOfMemory, "out of memory while parsing XML");
  }
  if (!result) {
    m_impl->doc.reset();
    *failure = {m_impl->LineAt(result.offset), result.description()};
    return false;
  }
  return true;
}

std::size_t Document::LineOf(Node node) const {
  // offset_debug gives the node's offset in the parsed buffer. A node with no known offset is
  // negative there and maps to 0.
  return m_impl->positions ? m_impl->LineAt(ToPugi(node).offset_debug()) : 0;
}

// pugixml's nodes live as long as their document; a handle holds nothing.
void Document::ReleaseNodesExcept(std::initializer_list<Node> /*kept*/) {}

// pugi::xml_document is itself a node, so its pointer serves as the document node's handle.
Node Document::AsNode() const { return FromPugi(m_impl->doc); }

Node Document::InsertNewElement(Node parent, Node before, std::string_view name) {
  // A name IsValidName refuses produces a null Node, with nothing created.
  if (!IsValidName(name)) return {};
  pugi::xml_node p = ToPugi(parent);
  // A document has one root element.
  if (p.type() == pugi::node_document) {
    for (pugi::xml_node child : p.children()) {
      if (child.type() == pugi::node_element) return {};
    }
  }
  // pugixml takes zero-terminated names and a string_view may not be terminated, so the name is
  // copied first.
  std::string owned(name);
  pugi::xml_node created =
      before ? p.insert_child_before(owned.c_str(), ToPugi(before)) : p.append_child(owned.c_str());
  // When pugixml creates nothing, the null result reaches the caller as a null Node.
  return FromPugi(created);
}

bool IsElement(Node node) { return ToPugi(node).type() == pugi::node_element; }
NodeKind KindOf(Node node) {
  switch (ToPugi(node).type()) {
    case pugi::node_element:
      return NodeKind::kElement;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      return NodeKind::kText;
    default:
      return NodeKind::kOther;
  }
}
// Elements have no value of their own in pugixml, so this is empty for them.
std::string Value(Node node) { return ToPugi(node).value(); }
std::string NodeName(Node node) { return ToPugi(node).name(); }
Node ParentNode(Node node) { return FromPugi(ToPugi(node).parent()); }
Node FirstChild(Node node) { return FromPugi(ToPugi(node).first_child()); }
Node NextSibling(Node node) { return FromPugi(ToPugi(node).next_sibling()); }
bool HasChildNodes(Node node) { return static_cast<bool>(ToPugi(node).first_child()); }

std::string Text(Node node) {
  std::string out;
  AppendText(ToPugi(node), &out);
  return out;
}

// value is left untouched when the attribute is absent.
bool GetAttribute(Node element, std::string_view name, std::string* value) {
  std::string owned(name);
  pugi::xml_attribute attribute = ToPugi(element).attribute(owned.c_str());
  if (!attribute) return false;
  *value = attribute.value();
  return true;
}

// An existing attribute of the same name keeps its place and only gets a new value; a new one is
// appended after the others.
bool SetAttribute(Node element, std::string_view name, std::string_view value) {
  if (!IsValidName(name)) return false;
  std::string ownedName(name);
  std::string ownedValue(value);
  pugi::xml_node node = ToPugi(element);
  pugi::xml_attribute attribute = node.attribute(ownedName.c_str());
  if (!attribute) attribute = node.append_attribute(ownedName.c_str());
  // pugixml returns an empty attribute when the node cannot take one, for example a null handle.
  if (!attribute) return false;
  attribute.set_value(ownedValue.c_str());
  return true;
}

}  // namespace pw::dom
