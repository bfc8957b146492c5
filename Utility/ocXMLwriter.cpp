// The text of a document or an element: escaped, indented, CR LF after every line.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "Utility/ocXMLutils.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

bool HoldsText(pugi::xml_node aNode) {
  for (pugi::xml_node child : aNode.children()) {
    if (XMLIsText(child)) return true;
  }
  return false;
}

// Characters XML 1.0 cannot carry at all, even as references.
bool IsForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// aControls: write the characters XML 1.0 cannot carry as references ("&#30;"), which our own
// parser reads back, instead of leaving them out.
void AppendEscaped(std::string& aOut, std::string_view text, bool aAttribute, bool aControls) {
  // A text of white space alone (less what is left out) reads back as no text at all, as
  // white space between tags does: written as references, it reads back as itself.
  if (!aAttribute && XMLBlankText(text)) {
    {
      for (char c : text.substr(0, text.find('\0'))) {
        if (aControls || !IsForbiddenControl(static_cast<unsigned char>(c))) {
          aOut += "&#" + std::to_string(static_cast<int>(c)) + ';';
        }
      }
      return;
    }
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t end = platform::MarkupPlainRunEnd(text, i);
    aOut.append(text.substr(i, end - i));
    i = end;
    if (i == text.size()) break;
    const char c = text[i];
    // A text ends at NUL, as the tree keeps it (its own texts never hold one).
    if (c == '\0') return;
    if (const std::string_view escaped = platform::MarkupEscape(c, aAttribute); !escaped.empty()) {
      aOut += escaped;
    } else if (!IsForbiddenControl(static_cast<unsigned char>(c))) {
      aOut += c;
    } else if (aControls) {
      aOut += fmt::format("&#{};", static_cast<int>(c));
    }
  }
}

void AppendStartTag(std::string& aOut, pugi::xml_node aNode, bool aControls) {
  aOut += '<';
  aOut += aNode.name();
  for (pugi::xml_attribute attr : aNode.attributes()) {
    aOut += ' ';
    aOut += attr.name();
    aOut += "=\"";
    AppendEscaped(aOut, attr.value(), true, aControls);
    aOut += '"';
  }
}

// Writes a node without any line breaks of its own: the content of an element holding text.
void AppendInline(std::string& aOut, pugi::xml_node aNode, bool aControls) {
  switch (aNode.type()) {
    case pugi::node_element:
      AppendStartTag(aOut, aNode, aControls);
      if (!aNode.first_child()) {
        aOut += "/>";
        return;
      }
      aOut += '>';
      for (pugi::xml_node child = aNode.first_child(); child;) {
        if (!XMLIsText(child) || !XMLIsText(child.next_sibling())) {
          AppendInline(aOut, child, aControls);
          child = child.next_sibling();
          continue;
        }
        // Texts side by side (something the reader leaves out stood between them) read back
        // as one: written as one, so that white space at their seam is judged as it will be read.
        std::string joined;
        for (; XMLIsText(child); child = child.next_sibling()) joined += child.value();
        AppendEscaped(aOut, joined, false, aControls);
      }
      aOut += "</";
      aOut += aNode.name();
      aOut += '>';
      return;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      AppendEscaped(aOut, aNode.value(), false, aControls);
      return;
    case pugi::node_comment:
      aOut += "<!--";
      aOut += aNode.value();
      aOut += "-->";
      return;
    case pugi::node_pi:
      aOut += "<?";
      aOut += aNode.name();
      if (*aNode.value() != '\0') {
        aOut += ' ';
        aOut += aNode.value();
      }
      aOut += "?>";
      return;
    default:
      return;  // declarations and document types are not written
  }
}

void AppendIndented(std::string& aOut, pugi::xml_node aNode, int aLevel, bool aControls) {
  if (aNode.type() != pugi::node_element) {
    if (aNode.type() == pugi::node_declaration || aNode.type() == pugi::node_doctype) return;
    aOut.append(2 * aLevel, ' ');
    AppendInline(aOut, aNode, aControls);
    aOut += "\r\n";
    return;
  }
  aOut.append(2 * aLevel, ' ');
  if (!aNode.first_child() || HoldsText(aNode)) {
    AppendInline(aOut, aNode, aControls);
    aOut += "\r\n";
    return;
  }
  AppendStartTag(aOut, aNode, aControls);
  aOut += ">\r\n";
  for (pugi::xml_node child : aNode.children()) AppendIndented(aOut, child, aLevel + 1, aControls);
  aOut.append(2 * aLevel, ' ');
  aOut += "</";
  aOut += aNode.name();
  aOut += ">\r\n";
}

}  // namespace

bool XMLBlankText(std::string_view aText) {
  bool blank = false;
  for (char c : aText.substr(0, aText.find('\0'))) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
    } else if (!IsForbiddenControl(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return blank;
}

std::string XMLDocumentText(const TXMLDocument& aDocument, bool aControlsAsReferences) {
  std::string out;
  if (!aDocument.Active()) return out;
  for (pugi::xml_node child : aDocument.DOM().children()) {
    AppendIndented(out, child, 0, aControlsAsReferences);
  }
  return out;
}

}  // namespace ov8
