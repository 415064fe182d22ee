/*
 * Turns XML text into a libxml2 tree under fixed limits and finds elements, text and attributes in
 * it. The constructor does the refusing, so a constructed document has a root element and a
 * bounded depth, which the recursive search relies on. The lookups return pointers into the tree,
 * which the document owns: they must not be used after it is gone. Null input gives null or an
 * empty result, so lookups can be chained without a check between them.
 */
#include "adapters/onvif/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <mutex>

#include "adapters/onvif/onvif_error.h"

namespace kd::onvif {

namespace {

// No file and no network is ever read for an XML text, whatever it names.
xmlParserInputPtr RefuseExternalXml(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The entity loader is a process-wide setting of libxml2, so it also applies to other users of the
// library in this process. call_once lets documents be built on several threads at once.
void InitialiseXmlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalXml);
  });
}

// Returns the deepest element level, counting `node` as level `depth`; text and comments do not
// count. It stops as soon as the bound is passed, so the recursion itself goes no deeper than
// kMaxXmlDepth.
int XmlDepthBelow(const xmlNode* node, int depth) {
  int deepest = depth;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (depth + 1 > kMaxXmlDepth) return depth + 1;
    deepest = std::max(deepest, XmlDepthBelow(child, depth + 1));
    if (deepest > kMaxXmlDepth) return deepest;
  }
  return deepest;
}

}  // namespace

// Defined here so that the header can do with a forward declaration of libxml2's type.
void XmlDocument::Free::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

XmlDocument::XmlDocument(std::string_view text, std::size_t max_bytes) {
  InitialiseXmlOnce();
  // Checked first, so an oversized text costs neither the search below nor a parse.
  if (text.size() > max_bytes) throw OnvifError(OnvifFailure::kTooLarge, "an XML answer past its bound");
  // A document type is refused before the parser sees it: no entity of it is ever declared or expanded.
  if (text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!ENTITY") != std::string_view::npos)
    throw OnvifError(OnvifFailure::kBadAnswer, "an XML answer with a document type (DTD)");
  // NOCDATA delivers CDATA sections as plain text nodes, NONET forbids network access, and the
  // other two keep libxml2 from printing its complaints.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  doc_.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), "camera.xml", nullptr, kOptions));
  if (!doc_) throw OnvifError(OnvifFailure::kBadAnswer, "a malformed XML answer");
  // The search above compares plain bytes, which a UTF-16 text would not match, so the parsed tree
  // is asked as well. A throw from here on still frees the tree through doc_.
  if (doc_->intSubset != nullptr || doc_->extSubset != nullptr)
    throw OnvifError(OnvifFailure::kBadAnswer, "an XML answer with a document type (DTD)");
  const xmlNode* root = xmlDocGetRootElement(doc_.get());
  if (root == nullptr) throw OnvifError(OnvifFailure::kBadAnswer, "an XML answer without an element");
  // The root is level 1: 40 nested elements pass, 41 are refused.
  if (XmlDepthBelow(root, 1) > kMaxXmlDepth)
    throw OnvifError(OnvifFailure::kBadAnswer, "an XML answer nested too deep");
}

XmlDocument::~XmlDocument() = default;

const XmlNode* XmlDocument::Root() const { return xmlDocGetRootElement(doc_.get()); }

// The view points into the tree. libxml2 keeps a declared prefix apart from the name, so "s:Body"
// reads as "Body" here.
std::string_view LocalName(const XmlNode* node) {
  if (node == nullptr || node->name == nullptr) return {};
  return reinterpret_cast<const char*>(node->name);
}

// Tests `from` itself before its children, so a search for the name `from` already has returns
// `from`, not a nested element.
const XmlNode* FindElement(const XmlNode* from, std::string_view local_name) {
  if (from == nullptr) return nullptr;
  if (from->type == XML_ELEMENT_NODE && LocalName(from) == local_name) return from;
  for (const xmlNode* child = from->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (const XmlNode* found = FindElement(child, local_name)) return found;
  }
  return nullptr;
}

std::vector<const XmlNode*> ChildElements(const XmlNode* parent, std::string_view local_name, std::size_t limit) {
  std::vector<const XmlNode*> found;
  if (parent == nullptr) return found;
  for (const xmlNode* child = parent->children; child != nullptr && found.size() < limit; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && LocalName(child) == local_name) found.push_back(child);
  }
  return found;
}

const XmlNode* ChildElement(const XmlNode* parent, std::string_view local_name) {
  auto found = ChildElements(parent, local_name, 1);
  return found.empty() ? nullptr : found.front();
}

// Joins only the text directly inside the element; text within child elements is left out. The cut
// to kMaxXmlText comes before the trimming, so leading blanks count against it.
std::string ElementText(const XmlNode* node) {
  std::string text;
  if (node == nullptr) return text;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if ((child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) || child->content == nullptr) continue;
    text += reinterpret_cast<const char*>(child->content);
    if (text.size() > kMaxXmlText) {
      text.resize(kMaxXmlText);
      break;
    }
  }
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A missing element and an empty one give the same empty result.
std::string TextOf(const XmlNode* from, std::string_view local_name) {
  return ElementText(FindElement(from, local_name));
}

std::string AttributeOf(const XmlNode* node, std::string_view name) {
  if (node == nullptr) return {};
  for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    // Only the local name is compared, so of two attributes that differ just in namespace the
    // first one wins.
    if (attribute->name == nullptr || reinterpret_cast<const char*>(attribute->name) != name) continue;
    std::string value;
    // libxml2 stores the value as a list of nodes, which are joined until the bound is passed and
    // then cut to it.
    for (const xmlNode* child = attribute->children; child != nullptr; child = child->next) {
      if (child->content != nullptr) value += reinterpret_cast<const char*>(child->content);
      if (value.size() > kMaxXmlText) break;
    }
    return value.substr(0, kMaxXmlText);
  }
  return {};
}

}  // namespace kd::onvif
