// The DOM seam over MSXML 6, reached through COM by its programmatic identifier (MinGW's
// headers do not name its class identifier).
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>
// The headers above first.
#include <msxml2.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/TextEncoding.h"
#include "xml/XmlDom.h"
#include "xml/XmlError.h"
#include "xml/XmlNames.h"

namespace pw::dom {
namespace {

constexpr wchar_t kProgId[] = L"Msxml2.DOMDocument.6.0";

// COM's strings are UTF-16, as the program's wide text is.
static_assert(sizeof(OLECHAR) == sizeof(char16_t));
std::string NarrowBstr(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8({reinterpret_cast<const char16_t*>(text), SysStringLen(text)});
}

[[noreturn]] void Raise(HRESULT hr, const char* what) {
  throw XmlError(static_cast<Result>(hr), std::string("MSXML: ") + what + " failed (" +
                                              FormatResultCode(static_cast<Result>(hr)) + ")");
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Raise(hr, what);
}

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Out() {
    Reset();
    return &m_ptr;
  }
  T* Get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T* Detach() {
    T* ptr = m_ptr;
    m_ptr = nullptr;
    return ptr;
  }
  void Reset() {
    if (m_ptr != nullptr) m_ptr->Release();
    m_ptr = nullptr;
  }

 private:
  T* m_ptr = nullptr;
};

class Bstr {
 public:
  explicit Bstr(std::string_view text) {
    const std::u16string wide = Utf8ToUtf16(text);
    m_value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                                static_cast<UINT>(wide.size()));
    if (m_value == nullptr) Raise(E_OUTOFMEMORY, "allocating a string");
  }
  Bstr() = default;
  ~Bstr() { SysFreeString(m_value); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR Get() const { return m_value; }
  BSTR* Out() {
    SysFreeString(m_value);
    m_value = nullptr;
    return &m_value;
  }
  std::string Narrow() const { return NarrowBstr(m_value); }

 private:
  BSTR m_value = nullptr;
};

class NodeTable;

// What a Node handle points at: one counted reference to a node of the document, and what
// never changes about the node, asked of the DOM once (FindElement asks it of every sibling).
struct NodeRef {
  IXMLDOMNode* node;
  NodeTable* table;
  DOMNodeType type = NODE_INVALID;
  std::optional<std::string> name;
};

// The node handles given out for a document. MSXML hands out a new counted reference at every
// step (Wine's a new object each time), so handles are not shared between steps; the navigator
// lets go of those it no longer holds after each of its operations.
class NodeTable {
 public:
  explicit NodeTable(IXMLDOMDocument* document) : m_document(document) {}
  ~NodeTable() { Clear(); }
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // Takes over the caller's reference to node, which may be null (none).
  Node Adopt(IXMLDOMNode* node) {
    if (node == nullptr) return {};
    ComPtr<IXMLDOMNode> owned;
    *owned.Out() = node;
    auto ref = std::make_unique<NodeRef>(NodeRef{node, this, NODE_INVALID, std::nullopt});
    Check(node->get_nodeType(&ref->type), "nodeType");
    m_nodes.push_back(std::move(ref));
    owned.Detach();
    return Node{m_nodes.back().get()};
  }

  void ReleaseExcept(std::initializer_list<Node> kept) {
    auto held = [&kept](const std::unique_ptr<NodeRef>& ref) {
      for (Node node : kept) {
        if (node.impl == ref.get()) return true;
      }
      return false;
    };
    std::size_t keep = 0;
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
      if (held(m_nodes[i])) {
        std::swap(m_nodes[keep++], m_nodes[i]);
      } else {
        m_nodes[i]->node->Release();
      }
    }
    m_nodes.resize(keep);
  }

  void Clear() { ReleaseExcept({}); }

  IXMLDOMDocument* Document() const { return m_document; }

 private:
  IXMLDOMDocument* m_document;
  std::vector<std::unique_ptr<NodeRef>> m_nodes;
};

NodeRef& Ref(Node node) { return *static_cast<NodeRef*>(node.impl); }
IXMLDOMNode* Com(Node node) { return Ref(node).node; }

// nodeValue as text; "" when it is not a string.
std::string NodeValueText(IXMLDOMNode* node) {
  VARIANT value;
  VariantInit(&value);
  Check(node->get_nodeValue(&value), "nodeValue");
  std::string text;
  if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
    text = NarrowBstr(value.bstrVal);
  }
  VariantClear(&value);
  return text;
}

Node Adopt(Node from, IXMLDOMNode* node) { return Ref(from).table->Adopt(node); }

// COM for one document, without choosing the apartment of the thread that makes it: a thread
// its owner put in an apartment keeps it (the window's thread must stay single-threaded for the
// shell), and a thread in none (a scan's worker, the command line's threads) stays in none. The
// process's multithreaded apartment is held open instead while the document lives, which
// serves such threads without their entering it and lets the document go on any thread.
class ComUse {
 public:
  ComUse() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT current = CoGetApartmentType(&type, &qualifier);
    if (current == S_OK && qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA) return;
    // Windows 8 and later; Windows 7 has no such call.
    HMODULE ole = GetModuleHandleW(L"ole32.dll");
    m_increment = reinterpret_cast<IncrementUsage>(
        ole ? reinterpret_cast<void*>(GetProcAddress(ole, "CoIncrementMTAUsage")) : nullptr);
    m_decrement = reinterpret_cast<DecrementUsage>(
        ole ? reinterpret_cast<void*>(GetProcAddress(ole, "CoDecrementMTAUsage")) : nullptr);
    if (m_increment && m_decrement && SUCCEEDED(m_increment(&m_cookie))) return;
    m_cookie = nullptr;
    // Without it the thread enters the multithreaded apartment for the document's life, and
    // only that thread may leave it again; on another the entry lasts as long as the thread.
    if (current != S_OK && SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
      m_enteredBy = GetCurrentThreadId();
  }
  ~ComUse() {
    if (m_cookie) m_decrement(m_cookie);
    if (m_enteredBy != 0 && m_enteredBy == GetCurrentThreadId()) CoUninitialize();
  }
  ComUse(const ComUse&) = delete;
  ComUse& operator=(const ComUse&) = delete;

 private:
  using Cookie = void*;  // CO_MTA_USAGE_COOKIE, declared only for Windows 8 and later
  using IncrementUsage = HRESULT(WINAPI*)(Cookie*);
  using DecrementUsage = HRESULT(WINAPI*)(Cookie);
  IncrementUsage m_increment = nullptr;
  DecrementUsage m_decrement = nullptr;
  Cookie m_cookie = nullptr;
  DWORD m_enteredBy = 0;
};

}  // namespace

struct Document::Impl {
  ~Impl() {
    // Nodes before their document, and both before COM goes.
    nodes.reset();
    if (document != nullptr) document->Release();
  }
  // Made first and gone last: COM outlives the document.
  ComUse com;
  IXMLDOMDocument* document = nullptr;
  std::unique_ptr<NodeTable> nodes;
};

Document::Document() : m_impl(std::make_unique<Impl>()) {}
Document::~Document() = default;

Result Document::Create(std::unique_ptr<Document>* document) {
  std::unique_ptr<Document> created;
  try {
    created = std::make_unique<Document>();
  } catch (const std::bad_alloc&) {
    return kEOutOfMemory;
  }
  // MSXML 6 serves both kinds of apartment.
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
  // No class under that name: the same as a class that is not registered.
  if (hr == CO_E_CLASSSTRING) hr = REGDB_E_CLASSNOTREG;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                          reinterpret_cast<void**>(&created->m_impl->document));
  }
  if (FAILED(hr)) return static_cast<Result>(hr);
  // Text exactly as written, the blanks at the ends of a value included (the database has such
  // values), so that every platform reads the same rows; by default MSXML drops them.
  created->m_impl->document->put_preserveWhiteSpace(VARIANT_TRUE);
  try {
    created->m_impl->nodes = std::make_unique<NodeTable>(created->m_impl->document);
  } catch (const std::bad_alloc&) {
    return kEOutOfMemory;
  }
  *document = std::move(created);
  return static_cast<Result>(hr);
}

bool Document::LoadXml(std::string_view text) {
  // The old content's nodes go with it.
  m_impl->nodes->Clear();
  Bstr wide(text);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  HRESULT hr = m_impl->document->loadXML(wide.Get(), &loaded);
  if (FAILED(hr)) Raise(hr, "loadXML");
  return loaded == VARIANT_TRUE;
}

bool Document::LoadBytes(std::string_view bytes, LoadFailure* failure) {
  m_impl->nodes->Clear();
  // Handed over as bytes, so that the parser reads the encoding from the mark or declaration.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (array == nullptr) Raise(E_OUTOFMEMORY, "allocating the file's bytes");
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &data);
  if (SUCCEEDED(hr)) {
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
    SafeArrayUnaccessData(array);
  }
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_ARRAY | VT_UI1;
  source.parray = array;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (SUCCEEDED(hr)) hr = m_impl->document->load(source, &loaded);
  VariantClear(&source);
  if (FAILED(hr)) Raise(hr, "load");
  if (loaded == VARIANT_TRUE) return true;
  *failure = {};
  ComPtr<IXMLDOMParseError> error;
  if (SUCCEEDED(m_impl->document->get_parseError(error.Out())) && error.Get() != nullptr) {
    long line = 0;
    if (SUCCEEDED(error->get_line(&line)) && line > 0)
      failure->line = static_cast<std::size_t>(line);
    Bstr reason;
    if (SUCCEEDED(error->get_reason(reason.Out()))) failure->reason = reason.Narrow();
  }
  // The reason ends with a line break.
  while (!failure->reason.empty() &&
         (failure->reason.back() == '\n' || failure->reason.back() == '\r')) {
    failure->reason.pop_back();
  }
  if (failure->reason.empty()) failure->reason = "the parser gave no reason";
  return false;
}

// MSXML's DOM keeps no source positions.
std::size_t Document::LineOf(Node /*node*/) const { return 0; }

void Document::ReleaseNodesExcept(std::initializer_list<Node> kept) {
  m_impl->nodes->ReleaseExcept(kept);
}

Node Document::AsNode() const {
  IXMLDOMNode* node = nullptr;
  Check(m_impl->document->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&node)),
        "the document node");
  return m_impl->nodes->Adopt(node);
}

Node Document::InsertNewElement(Node parent, Node before, std::string_view name) {
  // Not every MSXML refuses a name that markup could not hold.
  if (!IsValidName(name)) return {};
  // A document has one root element; not every MSXML refuses a second one itself.
  if (Ref(parent).type == NODE_DOCUMENT) {
    for (Node child = FirstChild(parent); child; child = NextSibling(child)) {
      if (IsElement(child)) return {};
    }
  }
  ComPtr<IXMLDOMElement> element;
  HRESULT hr = m_impl->document->createElement(Bstr(name).Get(), element.Out());
  if (FAILED(hr) || element.Get() == nullptr) return {};
  IXMLDOMNode* inserted = nullptr;
  if (before) {
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_DISPATCH;
    reference.pdispVal = Com(before);
    hr = Com(parent)->insertBefore(element.Get(), reference, &inserted);
  } else {
    hr = Com(parent)->appendChild(element.Get(), &inserted);
  }
  if (FAILED(hr)) {
    // A second root element, for one: the DOM keeps its document well-formed.
    return {};
  }
  return m_impl->nodes->Adopt(inserted);
}

bool IsElement(Node node) { return Ref(node).type == NODE_ELEMENT; }

NodeKind KindOf(Node node) {
  switch (Ref(node).type) {
    case NODE_ELEMENT:
      return NodeKind::kElement;
    case NODE_TEXT:
    case NODE_CDATA_SECTION:
      return NodeKind::kText;
    default:
      return NodeKind::kOther;
  }
}

std::string Value(Node node) { return NodeValueText(Com(node)); }

std::string NodeName(Node node) {
  NodeRef& ref = Ref(node);
  if (!ref.name) {
    Bstr name;
    Check(ref.node->get_nodeName(name.Out()), "nodeName");
    ref.name = name.Narrow();
  }
  return *ref.name;
}

Node ParentNode(Node node) {
  IXMLDOMNode* parent = nullptr;
  Check(Com(node)->get_parentNode(&parent), "parentNode");
  return Adopt(node, parent);
}

Node FirstChild(Node node) {
  IXMLDOMNode* child = nullptr;
  Check(Com(node)->get_firstChild(&child), "firstChild");
  return Adopt(node, child);
}

Node NextSibling(Node node) {
  IXMLDOMNode* sibling = nullptr;
  Check(Com(node)->get_nextSibling(&sibling), "nextSibling");
  return Adopt(node, sibling);
}

// The text of every text and CDATA node below, in document order.
static void AppendText(IXMLDOMNode* node, std::string* out) {
  ComPtr<IXMLDOMNode> child;
  Check(node->get_firstChild(child.Out()), "firstChild");
  while (child.Get() != nullptr) {
    DOMNodeType type = NODE_INVALID;
    Check(child->get_nodeType(&type), "nodeType");
    if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
      out->append(NodeValueText(child.Get()));
    } else if (type == NODE_ELEMENT) {
      AppendText(child.Get(), out);
    }
    ComPtr<IXMLDOMNode> next;
    Check(child->get_nextSibling(next.Out()), "nextSibling");
    IXMLDOMNode* following = next.Detach();
    *child.Out() = following;
  }
}

std::string Text(Node node) {
  std::string text;
  AppendText(Com(node), &text);
  return text;
}

bool HasChildNodes(Node node) {
  VARIANT_BOOL has = VARIANT_FALSE;
  Check(Com(node)->hasChildNodes(&has), "hasChildNodes");
  return has == VARIANT_TRUE;
}

bool GetAttribute(Node element, std::string_view name, std::string* value) {
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  Check(Com(element)->get_attributes(attributes.Out()), "attributes");
  if (attributes.Get() == nullptr) return false;
  ComPtr<IXMLDOMNode> item;
  HRESULT hr = attributes->getNamedItem(Bstr(name).Get(), item.Out());
  if (FAILED(hr) || item.Get() == nullptr) return false;
  *value = NodeValueText(item.Get());
  return true;
}

bool SetAttribute(Node element, std::string_view name, std::string_view value) {
  if (!IsValidName(name)) return false;
  ComPtr<IXMLDOMAttribute> attribute;
  HRESULT hr = Ref(element).table->Document()->createAttribute(Bstr(name).Get(), attribute.Out());
  if (FAILED(hr) || attribute.Get() == nullptr) return false;
  Bstr text(value);
  VARIANT wrapped;
  VariantInit(&wrapped);
  wrapped.vt = VT_BSTR;
  wrapped.bstrVal = text.Get();
  attribute->put_value(wrapped);  // as the navigator has it: a failure here is not looked at
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  Check(Com(element)->get_attributes(attributes.Out()), "attributes");
  if (attributes.Get() == nullptr) return false;
  ComPtr<IXMLDOMNode> replaced;
  Check(attributes->setNamedItem(attribute.Get(), replaced.Out()), "setNamedItem");
  return true;
}

}  // namespace pw::dom
