#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/ResultCodes.h"
#include "xml/XmlDom.h"

namespace pw {

class Notifier;

// A cursor over one XML document: a parent level, a current element among its children and a
// child position among the current element's children. Text is narrow UTF-8.
// Failures of the DOM, and operations that need an absent position, raise XmlError.
class XmlNavigator {
 public:
  // notifier: where "MSXML not registered" / "Unable to create MSXML instance" go when the DOM
  // cannot be created; may be null.
  explicit XmlNavigator(Notifier* notifier = nullptr);
  virtual ~XmlNavigator();
  XmlNavigator(const XmlNavigator&) = delete;
  XmlNavigator& operator=(const XmlNavigator&) = delete;

  Result CreateDocument();
  bool SetDocument(const char* text);
  bool SetDocument(std::string_view text);
  void ResetPosition();
  void ResetChildPosition();
  bool FindElement(const char* name = nullptr);
  bool FindElement(const std::string& name) { return FindElement(name.c_str()); }
  bool IntoElement();
  bool OutOfElement();
  std::string GetData();
  std::string GetAttribute(const std::string& name);
  bool HasAttribute(const std::string& name);  // whether the current element carries it
  bool AddElement(const std::string& name);
  bool SetAttribute(const std::string& name, const std::string& value);

 protected:
  // The DOM factory; a test can make creation fail.
  virtual Result NewDocument(std::unique_ptr<dom::Document>* document);

 private:
  void ReleaseUnheldNodes();

  Notifier* m_notifier;
  std::unique_ptr<dom::Document> m_document;
  dom::Node m_parentLevel;
  dom::Node m_currentElement;
  dom::Node m_childPosition;
};

}  // namespace pw
