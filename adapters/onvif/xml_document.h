#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace kd::onvif {

// Bounds of every XML text a camera sends: its size, its depth, and the text taken of one element.
inline constexpr std::size_t kMaxXmlBytes = 1024 * 1024;
inline constexpr int kMaxXmlDepth = 40;
inline constexpr std::size_t kMaxXmlText = 4096;

using XmlNode = _xmlNode;

// A camera's XML, parsed by libxml2 without the network, without entities and without a DTD (an XML text
// with a document type is refused before parsing: an entity bomb is never expanded), bounded in size and
// depth. Throws OnvifError (kTooLarge, kBadAnswer) with the reason.
class XmlDocument {
 public:
  explicit XmlDocument(std::string_view text, std::size_t max_bytes = kMaxXmlBytes);
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;
  ~XmlDocument();

  const XmlNode* Root() const;

 private:
  struct Free {
    void operator()(_xmlDoc* doc) const;
  };
  std::unique_ptr<_xmlDoc, Free> doc_;
};

// Elements are matched by local name whatever their namespace prefix (cameras differ in those).
// The first element of that name at or below `from` (depth first), or null.
const XmlNode* FindElement(const XmlNode* from, std::string_view local_name);
// The direct children of that name, at most `limit`.
std::vector<const XmlNode*> ChildElements(const XmlNode* parent, std::string_view local_name, std::size_t limit = 64);
const XmlNode* ChildElement(const XmlNode* parent, std::string_view local_name);
// The element's text (at most kMaxXmlText bytes, blanks trimmed); empty for null.
std::string ElementText(const XmlNode* node);
// The text of the first element of that name below `from`, or empty.
std::string TextOf(const XmlNode* from, std::string_view local_name);
// An attribute's value (without namespace), or empty.
std::string AttributeOf(const XmlNode* node, std::string_view name);
std::string_view LocalName(const XmlNode* node);

}  // namespace kd::onvif
