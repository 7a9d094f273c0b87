// Arbitrary bytes as template lines, then NewBlock / Assign / AssignGlobal / BlockHasVariable /
// render calls driven by the rest of the input. Checks: nothing but the lookup error escapes,
// rendering twice gives the same page, and the directive matcher agrees with std::regex.
//
// Input: two bytes of template length, the template (split at LF only, so CR stays inside
// lines), then the operations.

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "portico/template/directive_matcher.h"
#include "portico/template/page_template.h"

using namespace portico;

namespace {

constexpr size_t kMaxTemplate = 2048;  // keeps pages small: repeated definitions double output
constexpr size_t kMaxLines = 48;
constexpr size_t kMaxOps = 256;
// std::regex backtracks and may recurse deeply on long lines, so longer ones skip the comparison.
constexpr size_t kMaxRegexLine = 96;

// Hands out the input piece by piece. Past the end it gives zeros and short strings, so an input
// of any length drives a full run.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::string Bytes(size_t k) {
    k = std::min(k, n);
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

// Uses std::regex as the reference for the hand-written matchers and aborts on any difference in
// match, keyword or name.
void CheckMatcher(const std::string& line) {
  static const std::regex ignore("<!--[ ]?(START|END) IGNORE -->");
  static const std::regex block("<!--[ ]?(START|END|INCLUDE|REUSE) BLOCK : (.+)-->");
  static const std::regex reuse("(.+) AS (.+)");
  if (line.size() > kMaxRegexLine) return;
  std::smatch m;
  bool hasIgnore = std::regex_search(line, m, ignore);
  IgnoreDirective i = MatchIgnoreDirective(line);
  if (hasIgnore != (i != IgnoreDirective::None) || (hasIgnore && (m[1] == "START") != (i == IgnoreDirective::Start)))
    abort();
  bool hasBlock = std::regex_search(line, m, block);
  BlockDirective b = MatchBlockDirective(line);
  if (hasBlock != (b.Keyword != BlockKeyword::None)) abort();
  if (!hasBlock) return;
  // The greedy group runs to the last "-->" of the line: "<!-- START BLOCK : a --> b -->" names "a
  // --> b ", with the trailing blank.
  if (m[2].str() != b.Name) abort();
  std::string name(TrimBlanksAndControls(b.Name));
  std::smatch r;
  // Greedy again, so "a AS b AS c" splits into "a AS b" and "c".
  bool hasReuse = std::regex_search(name, r, reuse);
  std::string_view source, target;
  if (hasReuse != SplitReuseName(name, source, target)) abort();
  if (hasReuse && (r[1].str() != source || r[2].str() != target)) abort();
}

// Names worth calling: the template's block names and placeholder names.
std::vector<std::string> Candidates(const std::vector<std::string>& lines) {
  // Starting with one entry keeps the list from being empty, which the modulo in `name` relies on.
  std::vector<std::string> names = {"_ROOT"};
  for (const auto& line : lines) {
    BlockDirective b = MatchBlockDirective(line);
    if (b.Keyword != BlockKeyword::None) {
      std::string_view name = TrimBlanksAndControls(b.Name), source, target;
      // A reuse directive adds its target as well as the whole untrimmed pair.
      if (SplitReuseName(name, source, target)) names.emplace_back(TrimBlanks(target));
      names.emplace_back(name);
    }
    for (size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open + 1)) {
      size_t close = line.find_first_of("{}", open + 1);
      // A second "{" before the "}" drops the first one: "{a{b}" yields just "b".
      if (close != std::string::npos && line[close] == '}') names.push_back(line.substr(open + 1, close - open - 1));
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  size_t length = (in.Byte() | (in.Byte() << 8)) % (kMaxTemplate + 1);
  std::string text = in.Bytes(length);

  PageTemplate t;
  // The `<=` keeps the empty line after a final LF, and makes empty text one empty line.
  for (size_t start = 0; start <= text.size() && t.Lines.size() < kMaxLines;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    t.Lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& line : t.Lines) CheckMatcher(line);
  std::vector<std::string> names = Candidates(t.Lines);

  // The high bit of `op` picks a known name; otherwise up to 7 raw input bytes are used, which
  // mostly test failing lookups.
  auto name = [&](uint8_t op) {
    if (op & 0x80) return names[in.Byte() % names.size()];
    return in.Bytes(in.Byte() % 8);
  };
  // Compares the overload that returns the page with the one that fills a string.
  auto render = [&] {
    std::string a = t.RenderToStream(), b;
    t.RenderToStream(b);
    if (a != b) abort();
  };

  if (!(in.Byte() & 1)) t.Prepare();  // sometimes left unprepared
  for (size_t ops = 0; !in.empty() && ops < kMaxOps; ++ops) {
    uint8_t op = in.Byte();
    try {
      switch (op % 6) {
        case 0: t.NewBlock(name(op)); break;
        case 1: {
          // The name is read into a local first because C++ leaves the evaluation order of
          // arguments open, and a replay must consume the bytes in the same order.
          std::string n = name(op);
          t.Assign(n, in.Bytes(in.Byte() % 16));
          break;
        }
        case 2: {
          std::string block = name(op);
          std::string var = name(in.Byte());
          t.Assign(block + "." + var, in.Bytes(in.Byte() % 16));
          break;
        }
        case 3: {
          std::string n = name(op);
          t.AssignGlobal(n, in.Bytes(in.Byte() % 16));
          break;
        }
        case 4: {
          std::string block = name(op);
          t.BlockHasVariable(block, name(in.Byte()));
          break;
        }
        case 5:
          // Other bits of the same byte choose the action: 0x47 prepares, 0x23 clears and 0x05
          // renders, all being 5 modulo 6.
          if (op & 0x40)
            t.Prepare();
          else if (op & 0x20)
            t.ClearTemplate();
          else
            render();
          break;
      }
    } catch (const HashFindError&) {
      // the lookup error is part of the interface
    }
  }
  try {
    // Renders once more, so that inputs without a render operation test it too.
    render();
  } catch (const HashFindError&) {
  }
  return 0;
}
