#include "portico/pages/properties_page.h"

#include <string>
#include <string_view>

#include "portico/pages/html_escape.h"
#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

// Blanks are spaces and control characters.
std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A line worth showing: a name and a value, neither of them only blanks.
bool HasNameAndValue(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  return !TrimBlanks(line.substr(0, eq)).empty() && !TrimBlanks(line.substr(eq + 1)).empty();
}

}  // namespace

portico::PageResult PropertiesPage(portico::PageContext& context) {
  if (!context.ViewerConnected()) return portico::PageResult::Filled();
  const std::string text = context.viewer->GetProperties();
  // ";" separates properties as line breaks do.
  std::string_view rest = text;
  while (true) {
    const size_t end = rest.find_first_of(";\r\n");
    std::string_view line = rest.substr(0, end);
    if (HasNameAndValue(line)) {
      context.page.NewBlock("propertiesloop");
      context.page.Assign("property", portico::EscapeHtml(0, line));
    }
    if (end == std::string_view::npos) break;
    // A CR LF pair is one line break.
    rest.remove_prefix(end + ((rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1));
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
