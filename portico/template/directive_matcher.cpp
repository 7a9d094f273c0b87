#include "portico/template/directive_matcher.h"

namespace portico {
namespace {

constexpr std::string_view kOpen = "<!--";

bool StartsWithAt(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() >= pos && s.size() - pos >= prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

// After "<!--" at `pos`: the position following the optional single blank.
size_t AfterOpen(std::string_view line, size_t pos) {
  size_t j = pos + kOpen.size();
  if (j < line.size() && line[j] == ' ') ++j;
  return j;
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

IgnoreDirective MatchIgnoreDirective(std::string_view line) {
  for (size_t i = line.find(kOpen); i != std::string_view::npos; i = line.find(kOpen, i + 1)) {
    size_t j = AfterOpen(line, i);
    if (StartsWithAt(line, j, "START IGNORE -->")) return IgnoreDirective::Start;
    if (StartsWithAt(line, j, "END IGNORE -->")) return IgnoreDirective::End;
  }
  return IgnoreDirective::None;
}

BlockDirective MatchBlockDirective(std::string_view line) {
  static constexpr struct {
    std::string_view text;
    BlockKeyword keyword;
  } kKeywords[] = {{"START BLOCK : ", BlockKeyword::Start},
                   {"END BLOCK : ", BlockKeyword::End},
                   {"INCLUDE BLOCK : ", BlockKeyword::Include},
                   {"REUSE BLOCK : ", BlockKeyword::Reuse}};
  // The name may not run over a line break and, being greedy, ends at the last "-->" before
  // one. Both are looked up once per stretch between breaks, so long lines stay linear.
  size_t segmentEnd = 0, lastClose = std::string_view::npos;
  bool haveSegment = false;
  for (size_t i = line.find(kOpen); i != std::string_view::npos; i = line.find(kOpen, i + 1)) {
    size_t j = AfterOpen(line, i);
    for (const auto& k : kKeywords) {
      if (!StartsWithAt(line, j, k.text)) continue;
      size_t nameStart = j + k.text.size();
      if (!haveSegment || nameStart > segmentEnd) {
        segmentEnd = nameStart;
        while (segmentEnd < line.size() && !IsLineBreak(line[segmentEnd])) ++segmentEnd;
        lastClose = line.substr(0, segmentEnd).rfind("-->");
        haveSegment = true;
      }
      if (lastClose != std::string_view::npos && lastClose > nameStart)
        return {k.keyword, line.substr(nameStart, lastClose - nameStart)};
      break;  // keywords differ in their first letter: no other one can match here
    }
  }
  return {};
}

namespace {

bool SplitReuseSegment(std::string_view seg, std::string_view& source, std::string_view& target) {
  constexpr std::string_view kAs = " AS ";
  // Greedy first group: the last " AS " with text on both sides.
  for (size_t q = seg.rfind(kAs); q != std::string_view::npos; q = seg.rfind(kAs, q - 1)) {
    if (q >= 1 && q + kAs.size() < seg.size()) {
      source = seg.substr(0, q);
      target = seg.substr(q + kAs.size());
      return true;
    }
    if (q == 0) break;
  }
  return false;
}

}  // namespace

bool SplitReuseName(std::string_view name, std::string_view& source, std::string_view& target) {
  // A match cannot span a line break; the leftmost stretch that holds one wins.
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = begin;
    while (end < name.size() && !IsLineBreak(name[end])) ++end;
    if (SplitReuseSegment(name.substr(begin, end - begin), source, target)) return true;
    begin = end + 1;
  }
  return false;
}

std::string_view TrimBlanksAndControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace portico
