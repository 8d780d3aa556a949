/*
 * Keeps a cursor over one dom::Document with three levels: a parent level, a current element among
 * its children, and a child position among the current element's children. FindElement walks the
 * current element's siblings, and IntoElement and OutOfElement move the cursor down or up one
 * level. CreateDocument and SetDocument replace the content and reset the cursor to the document
 * node. Calls that move the cursor end with ReleaseUnheldNodes, so the DOM may drop every handle
 * except the three it holds. A missing document or position raises XmlError with kEPointer, and an
 * element the DOM refuses raises it with kEFail.
 */
#include "xml/XmlNavigator.h"

#include <cstring>

#include "platform/Notifier.h"
#include "xml/XmlError.h"

namespace pw {
namespace {

// A code whose top bit is set is negative as a 32-bit signed value, which is how a failure is
// marked.
bool Failed(Result code) { return (code & 0x80000000u) != 0; }

[[noreturn]] void RaiseMissing(const char* what) {
  throw XmlError(kEPointer, std::string("XML navigator: ") + what);
}

}  // namespace

XmlNavigator::XmlNavigator(Notifier* notifier) : m_notifier(notifier) { CreateDocument(); }

XmlNavigator::~XmlNavigator() {
  // Positions first, then the document that owns their nodes.
  m_childPosition = {};
  m_currentElement = {};
  m_parentLevel = {};
  m_document.reset();
}

Result XmlNavigator::NewDocument(std::unique_ptr<dom::Document>* document) {
  return dom::Document::Create(document);
}

// The old document and parent level are cleared before creation, so after a failure the navigator
// holds neither, and later calls that need them raise XmlError. A factory that reports success but
// yields no document is turned into kEFail.
Result XmlNavigator::CreateDocument() {
  m_parentLevel = {};
  m_document.reset();
  std::unique_ptr<dom::Document> created;
  Result result = NewDocument(&created);
  if (Failed(result) || !created) {
    if (!Failed(result)) result = kEFail;
    if (m_notifier != nullptr) {
      // kRegdbEClassNotReg gets its own message; any other failure gets the generic one.
      m_notifier->ShowMessage(result == kRegdbEClassNotReg ? "MSXML not registered"
                                                           : "Unable to create MSXML instance");
    }
    return result;
  }
  m_document = std::move(created);
  m_parentLevel = m_document->AsNode();
  return result;
}

bool XmlNavigator::SetDocument(const char* text) {
  return SetDocument(text == nullptr ? std::string_view() : std::string_view(text));
}

bool XmlNavigator::SetDocument(std::string_view text) {
  ResetPosition();
  // An empty or null text does not parse; it replaces the content with a fresh empty document and
  // reports whether creating it succeeded.
  if (text.empty()) return !Failed(CreateDocument());
  if (!m_document) RaiseMissing("no document to load the text into");
  bool loaded = m_document->LoadXml(text);
  // The cursor is reset again after loading, so it starts at the new content's document node.
  ResetPosition();
  return loaded;
}

void XmlNavigator::ResetChildPosition() { m_childPosition = {}; }

void XmlNavigator::ReleaseUnheldNodes() {
  if (m_document)
    m_document->ReleaseNodesExcept({m_parentLevel, m_currentElement, m_childPosition});
}

void XmlNavigator::ResetPosition() {
  ResetChildPosition();
  m_currentElement = {};
  m_parentLevel = m_document ? m_document->AsNode() : dom::Node{};
  ReleaseUnheldNodes();
}

// The search starts after the current element, so repeated calls step through the siblings one by
// one. With no current element it starts at the parent level's first child. On a miss the cursor
// stays where it was.
bool XmlNavigator::FindElement(const char* name) {
  dom::Node node;
  if (m_currentElement) {
    node = dom::NextSibling(m_currentElement);
  } else {
    if (!m_parentLevel) RaiseMissing("no parent level to search");
    node = dom::FirstChild(m_parentLevel);
  }
  // A null or empty name matches the next element, whatever its name.
  const bool any = name == nullptr || *name == '\0';
  for (; node; node = dom::NextSibling(node)) {
    if (!dom::IsElement(node)) continue;
    if (any || dom::NodeName(node) == name) {
      m_currentElement = node;
      m_parentLevel = dom::ParentNode(node);
      m_childPosition = {};
      ReleaseUnheldNodes();
      return true;
    }
  }
  ReleaseUnheldNodes();
  return false;
}

// The remembered child position becomes the current element. When it is none, the next FindElement
// starts at the new level's first child.
bool XmlNavigator::IntoElement() {
  if (!m_currentElement) return false;
  m_parentLevel = m_currentElement;
  m_currentElement = m_childPosition;
  m_childPosition = {};
  return true;
}

// Returns false and does not move at the top level, because the document node has no parent.
bool XmlNavigator::OutOfElement() {
  if (!m_parentLevel) RaiseMissing("no parent level to step out of");
  dom::Node grandParent = dom::ParentNode(m_parentLevel);
  if (!grandParent) return false;
  // The element being left becomes the child position, so a later IntoElement lands on it again.
  m_childPosition = m_currentElement;
  m_currentElement = m_parentLevel;
  m_parentLevel = grandParent;
  ReleaseUnheldNodes();
  return true;
}

std::string XmlNavigator::GetData() {
  if (!m_currentElement || !dom::HasChildNodes(m_currentElement)) return {};
  return dom::Text(m_currentElement);
}

std::string XmlNavigator::GetAttribute(const std::string& name) {
  if (!m_currentElement) RaiseMissing("no current element to read an attribute of");
  std::string value;
  if (!dom::GetAttribute(m_currentElement, name, &value)) return {};
  return value;
}

bool XmlNavigator::HasAttribute(const std::string& name) {
  if (!m_currentElement) RaiseMissing("no current element to read an attribute of");
  std::string value;
  return dom::GetAttribute(m_currentElement, name, &value);
}

// The new element goes right after the current element (before its next sibling), or at the end of
// the parent level when there is no current element. It then becomes the current element.
bool XmlNavigator::AddElement(const std::string& name) {
  m_childPosition = {};
  if (!m_document || !m_parentLevel) RaiseMissing("no document to add an element to");
  dom::Node before = m_currentElement ? dom::NextSibling(m_currentElement) : dom::Node{};
  dom::Node created = m_document->InsertNewElement(m_parentLevel, before, name);
  if (!created) throw XmlError(kEFail, "XML navigator: the DOM refused element '" + name + "'");
  m_currentElement = created;
  ReleaseUnheldNodes();
  return true;
}

bool XmlNavigator::SetAttribute(const std::string& name, const std::string& value) {
  // Unlike GetAttribute, a missing current element gives false here rather than raising XmlError.
  if (!m_currentElement) return false;
  return dom::SetAttribute(m_currentElement, name, value);
}

}  // namespace pw
