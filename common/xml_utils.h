#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// Typed reads of XML attributes and child elements, and pretty-printing of XML
// text for display. The attribute readers take any node, the empty node
// included, and give the default when the node, its attributes or the named
// attribute (matched exactly) are absent; text that does not convert raises
// EKSException (common/ks_exception.h) with the reader's message in its frame.
namespace tarvex::common {

// The attribute's text; an empty attribute gives the empty text.
std::string GetAttrStr(const pugi::xml_node& node, std::string_view name, const std::string& def);
// A whole number (C locale); an empty attribute gives the default.
int32_t GetAttrInt(const pugi::xml_node& node, std::string_view name, int32_t def);
// A decimal number (C locale); an empty attribute gives the default.
double GetAttrFloat(const pugi::xml_node& node, std::string_view name, double def);
// True for "-1" and for a text whose first character is 1, T or Y (either
// case); any other text is false; an empty attribute gives the default.
bool GetAttrBool(const pugi::xml_node& node, std::string_view name, bool def);

// The node name as the DOM reports it: the element name, or "#text",
// "#cdata-section", "#comment" and the document type's name.
std::string DomNodeName(const pugi::xml_node& node);

// The first child node whose node name equals name ignoring case; the empty
// node when there is none. Text, CDATA and comment children answer to the
// DOM names "#text", "#cdata-section" and "#comment".
pugi::xml_node FindChildNode(const pugi::xml_node& node, std::string_view name);

// Lays XML text out on indented lines for display: one element per line, two
// blanks per level. ACloseOnNewLine puts every closing tag on its own line;
// AAttributesOnNewLines puts each attribute of a tag on its own line. Lines end
// with CR LF. Quoted text, comments and processing instructions are copied
// unchanged. Never raises; text that is not well formed is laid out as far as
// it goes.
std::string BeautifyXML(std::string_view AText, bool ACloseOnNewLine, bool AAttributesOnNewLines);

}  // namespace tarvex::common
