/*
 * Reads typed values from pugixml attributes, names nodes the way the DOM does, finds children by
 * that name, and lays XML text out for display. The attribute readers share ReadAttrText, which
 * reports absence so that each reader can return its default; each reader turns conversion
 * failures into EKSException. BeautifyXML first strips CR and LF and splits the text with
 * TokenizeXML into text and markup tokens. It then walks the tokens, tracking a nesting level and
 * whether a line break is owed before the next token.
 */
#include "common/xml_utils.h"

#include <vector>

#include "common/ks_exception.h"
#include "common/text.h"

namespace tarvex::common {

namespace {

// Reads the attribute's text. Returns false when the node, its attribute map or
// the attribute is absent, which gives the reader's default.
bool ReadAttrText(const pugi::xml_node& node, std::string_view name, std::string& text) {
  // Only element nodes carry attributes, so the empty node and any text or comment node give the
  // default.
  if (!node || node.type() != pugi::node_element) return false;
  pugi::xml_attribute attr = node.attribute(std::string(name).c_str());
  if (!attr) return false;
  text = attr.value();
  return true;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

std::string GetAttrStr(const pugi::xml_node& node, std::string_view name, const std::string& def) {
  try {
    std::string text;
    // Unlike the number and Boolean readers, an empty attribute here returns its empty text, not
    // the default.
    return ReadAttrText(node, name, text) ? text : def;
  } catch (const std::exception&) {
    throw EKSException("Invalid string value found in XML attribute " + std::string(name));
  }
}

int32_t GetAttrInt(const pugi::xml_node& node, std::string_view name, int32_t def) {
  std::string text;
  try {
    if (!ReadAttrText(node, name, text)) return def;
  } catch (const std::exception&) {
    throw EKSException("Invalid integer value found in " + std::string(name) + ": " + Quoted(text));
  }
  // An attribute present with no text counts as absent.
  if (text.empty()) return def;
  int32_t value = 0;
  // TryParseInt32 rejects text that is not a whole number, e.g. "12.5" or "abc".
  if (!TryParseInt32(text, value))
    throw EKSException("Invalid integer value found in " + std::string(name) + ": " + Quoted(text));
  return value;
}

double GetAttrFloat(const pugi::xml_node& node, std::string_view name, double def) {
  std::string text;
  try {
    if (!ReadAttrText(node, name, text)) return def;
  } catch (const std::exception&) {
    throw EKSException("Invalid floating point value found in " + std::string(name) + ": " + Quoted(text));
  }
  if (text.empty()) return def;
  double value = 0;
  if (!TryParseDouble(text, value))
    throw EKSException("Invalid floating point value found in " + std::string(name) + ": " + Quoted(text));
  return value;
}

bool GetAttrBool(const pugi::xml_node& node, std::string_view name, bool def) {
  std::string text;
  try {
    if (!ReadAttrText(node, name, text)) return def;
  } catch (const std::exception&) {
    throw EKSException("Invalid Boolean value found in " + std::string(name) + ": " + Quoted("[no value]"));
  }
  if (text.empty()) return def;
  // Only the first character decides the rest: "yes" and "true" give true; "0", "false" and "no"
  // give false.
  if (text == "-1") return true;
  char first = UpperCase(text.substr(0, 1))[0];
  return first == '1' || first == 'T' || first == 'Y';
}

std::string DomNodeName(const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    case pugi::node_doctype: {
      std::string_view value = node.value();
      // For a doctype, pugixml's value starts with the document type's name, so the name is cut at
      // the first blank, tab or '['. Given "html PUBLIC ...", this returns "html".
      size_t end = value.find_first_of(" \t[");
      return std::string(value.substr(0, end));
    }
    default:
      return node.name();
  }
}

pugi::xml_node FindChildNode(const pugi::xml_node& node, std::string_view name) {
  // Linear scan in document order, so the first match among duplicates wins.
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (SameText(DomNodeName(child), name)) return child;
  return pugi::xml_node();
}

namespace {

enum class TokenKind { Text, StartTag, EmptyTag, EndTag, Comment, Instruction, Declaration };

struct Token {
  TokenKind kind;
  std::string_view text;
};

bool IsLayoutBlank(char c) {
  return c == ' ' || c == '\t';
}

// Splits the text into markup and text pieces. A double quote toggles the
// quoted state wherever it stands outside comments and instructions, and
// markup only starts or ends outside quoted text.
std::vector<Token> TokenizeXML(std::string_view s) {
  std::vector<Token> tokens;
  bool quoted = false;
  size_t pos = 0;
  const size_t n = s.size();
  // A missing terminator makes the token run to the end of the text.
  auto findEnd = [&](size_t from, std::string_view terminator) {
    size_t at = s.find(terminator, from);
    return at == std::string_view::npos ? n : at + terminator.size();
  };
  // Scans to the '>' that closes a tag, honouring quotes (and, for
  // declarations, square-bracket sections).
  auto tagEnd = [&](size_t from, bool brackets) {
    // Quoted state lives outside the lambda, so a quote left open in one token keeps the next
    // tokens quoted.
    int depth = 0;
    for (size_t i = from; i < n; ++i) {
      char c = s[i];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      // Brackets keep a '>' inside a declaration's internal subset from ending the declaration.
      if (brackets && c == '[') ++depth;
      if (brackets && c == ']' && depth > 0) --depth;
      if (c == '>' && depth == 0) return i + 1;
    }
    // With no closing '>', the tag runs to the end of the text.
    return n;
  };
  while (pos < n) {
    size_t start = pos;
    TokenKind kind;
    if (s[pos] == '<' && !quoted) {
      std::string_view rest = s.substr(pos);
      if (rest.starts_with("<!--")) {
        kind = TokenKind::Comment;
        pos = findEnd(pos + 4, "-->");
      } else if (rest.starts_with("<![CDATA[")) {
        kind = TokenKind::Text;
        pos = findEnd(pos + 9, "]]>");
      } else if (rest.starts_with("<?")) {
        kind = TokenKind::Instruction;
        pos = findEnd(pos + 2, ">");
      } else if (rest.starts_with("<!")) {
        kind = TokenKind::Declaration;
        pos = tagEnd(pos + 2, true);
      } else if (rest.starts_with("</")) {
        kind = TokenKind::EndTag;
        pos = tagEnd(pos + 2, false);
      } else {
        pos = tagEnd(pos + 1, false);
        // A start tag ending in "/>", such as "<br/>", opens no level.
        bool selfClosed = pos >= 2 && s[pos - 1] == '>' && s[pos - 2] == '/' && pos - start > 2;
        kind = selfClosed ? TokenKind::EmptyTag : TokenKind::StartTag;
      }
    } else {
      kind = TokenKind::Text;
      // Inside quotes, '<' does not end the text.
      while (pos < n && (quoted || s[pos] != '<')) {
        if (s[pos] == '"') quoted = !quoted;
        ++pos;
      }
      std::string_view text = s.substr(start, pos - start);
      // Blanks between tags are layout only; dropping them keeps the result
      // the same when laid-out text is laid out again.
      bool blankOnly = true;
      for (char c : text) blankOnly = blankOnly && IsLayoutBlank(c);
      // pos has already moved past the blanks, so skipping them cannot loop forever.
      if (blankOnly) continue;
    }
    tokens.push_back({kind, s.substr(start, pos - start)});
  }
  return tokens;
}

bool IsMarkup(TokenKind kind) {
  return kind != TokenKind::Text;
}

}  // namespace

std::string BeautifyXML(std::string_view AText, bool ACloseOnNewLine, bool AAttributesOnNewLines) {
  std::string trimmed = Trim(AText);
  std::string flat;
  flat.reserve(trimmed.size());
  for (char c : trimmed)
    if (c != '\r' && c != '\n') flat += c;
  if (flat.empty()) return std::string();

  std::vector<Token> tokens = TokenizeXML(flat);
  std::string out;
  out.reserve(flat.size() * 2);
  int level = 0;
  bool pendingBreak = false;
  auto lineBreak = [&](int indent) {
    out += "\r\n";
    out.append(static_cast<size_t>(indent), ' ');
  };
  auto emitTag = [&](std::string_view tag, int tagLevel) {
    if (!AAttributesOnNewLines) {
      out += tag;
      return;
    }
    bool quoted = false;
    // Runs of unquoted blanks are collapsed. Each one either starts a new line indented one step
    // past the tag, or disappears before the tag's closing ">" or "/>".
    for (size_t i = 0; i < tag.size(); ++i) {
      char c = tag[i];
      if (c == '"') quoted = !quoted;
      if (c != ' ' || quoted) {
        out += c;
        continue;
      }
      size_t next = tag.find_first_not_of(' ', i);
      i = (next == std::string_view::npos ? tag.size() : next) - 1;
      // No line of its own for the tag's closing "/>" or ">".
      std::string_view rest = tag.substr(i + 1);
      if (rest == ">" || rest == "/>" || rest == "?>" || rest.empty()) continue;
      lineBreak(tagLevel * 2 + 2);
    }
  };

  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    bool nextIsMarkup = i + 1 < tokens.size() && IsMarkup(tokens[i + 1].kind);
    // The level drops before the pending break is written, so a closing tag lines up with its
    // opening tag.
    if (token.kind == TokenKind::EndTag && level > 0) --level;
    // Traced for "<a><b>x</b></a>" with both flags false. "<a>" sets a break because markup
    // follows. "<b>" goes on a new line at indent 2 and owes no break because text follows. "x"
    // owes none. "</b>" drops the level to 1 and owes a break. "</a>" drops the level to 0 and
    // starts a fresh line at indent 0. The result is "<a>\r\n  <b>x</b>\r\n</a>".
    if (pendingBreak) lineBreak(level * 2);
    switch (token.kind) {
      case TokenKind::Text:
        out += token.text;
        pendingBreak = ACloseOnNewLine;
        break;
      case TokenKind::StartTag:
        emitTag(token.text, level);
        ++level;
        pendingBreak = ACloseOnNewLine || nextIsMarkup;
        break;
      case TokenKind::EmptyTag:
        emitTag(token.text, level);
        pendingBreak = ACloseOnNewLine || nextIsMarkup;
        break;
      case TokenKind::EndTag:
        emitTag(token.text, level);
        pendingBreak = true;
        break;
      case TokenKind::Comment:
      case TokenKind::Instruction:
      case TokenKind::Declaration:
        out += token.text;
        pendingBreak = true;
        break;
    }
  }
  return out;
}

}  // namespace tarvex::common
