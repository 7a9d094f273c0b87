/*
 * Answers teletext requests in two forms. Every administrator request gets the page and sub-page
 * numbers assigned to the template, after an optional step forwards or backwards. For the body
 * path the template's lines are then replaced by the page rendered as HTML, with its neighbours
 * and colour keys as data attributes.
 */
#include "portico/pages/teletext/teletext_page.h"

#include <string>
#include <vector>

#include "portico/pages/teletext/teletext_html.h"
#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

constexpr const char* kNoData = "No Data";
// Same order as TeletextHtml::colourTargets, which is read with the same index.
constexpr const char* kColourNames[] = {"red", "green", "yellow", "cyan"};

std::string Attribute(const char* name, int value) {
  return std::string(" data-") + name + "=\"" + std::to_string(value) + "\"";
}

// The page as the answer of "/teletextbody": the rendered rows in a frame that tells the viewer
// page which page and sub-page it shows, its neighbouring sub-pages and the colour keys' pages.
std::vector<std::string> BodyLines(viewer::IVideotext& videotext, int32_t page, int32_t sub) {
  std::string text = videotext.GetPage(page, sub);
  int32_t shown = sub;
  // A sub-page without text falls back to sub-page 1, so a request with the default sub 0 still
  // finds a page that starts at 1.
  if (text.empty()) {
    text = videotext.GetPage(page, 1);
    shown = 1;
  }
  const bool found = !text.empty();
  if (!found) text = kNoData;

  std::string head = "<div class=\"tt-page" + std::string(found ? "" : " tt-nodata") + "\"" +
                     Attribute("page", page) + Attribute("sub", found ? shown : sub);
  if (found) {
    // Neighbours are found by asking for their text. Nothing before sub-page 1 is offered.
    if (shown > 1 && !videotext.GetPage(page, shown - 1).empty()) head += Attribute("subprev", shown - 1);
    if (!videotext.GetPage(page, shown + 1).empty()) head += Attribute("subnext", shown + 1);
  }
  const TeletextHtml html = RenderTeletextPage(text);
  for (size_t k = 0; k < html.colourTargets.size(); ++k)
    if (html.colourTargets[k] != 0) head += Attribute(kColourNames[k], html.colourTargets[k]);
  head += ">";

  std::vector<std::string> lines{head};
  size_t start = 0;
  // The rows are joined by "\n" with none at the end, so the last one is cut at size() and start
  // then passes it, ending the loop. 25 rows give 27 lines with the frame.
  while (start <= html.rows.size()) {
    size_t end = html.rows.find('\n', start);
    if (end == std::string::npos) end = html.rows.size();
    lines.push_back(html.rows.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back("</div>");
  return lines;
}

}  // namespace

portico::PageResult TeletextPage(portico::PageContext& context) {
  if (!context.IsAdministrator()) return portico::PageResult::RedirectTo("epg_list.html?aktion=epg_list");
  const portico::Query& query = context.query;
  int32_t page = 100, sub = 0;
  // The sub-page counts only together with a page; without one the request shows 100, sub 0.
  if (!query.Text("page").empty()) {
    page = query.IntOr("page", 100);
    sub = query.IntOr("sub", 0);
  }
  if (page < 100) page = 100;

  // Null without a viewer: the numbers are still assigned, but there is no step and no body.
  viewer::IVideotext* videotext = context.ViewerConnected() ? &context.viewer->Videotext() : nullptr;
  const std::string& direction = query.Text("direction");
  if (videotext && direction == "next")
    videotext->NextPage(page, sub);
  else if (videotext && direction == "prev")
    videotext->PrevPage(page, sub);
  context.page.Assign("page", std::to_string(page));
  context.page.Assign("sub", std::to_string(sub));

  // Only the exact path, as received.
  if (context.request.path == "/teletextbody" && videotext) {
    context.page.Lines = BodyLines(*videotext, page, sub);
    context.page.Prepare();
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
