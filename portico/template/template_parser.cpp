// Turns template lines into block definitions: part lists and content maps per block.

#include <algorithm>

#include "portico/template/compiled_template.h"
#include "portico/template/directive_matcher.h"
#include "portico/template/page_template.h"

namespace portico {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

std::string Key(std::string_view prefix, int n) { return std::string(prefix) + std::to_string(n); }

// The kind of a part key is its second character: "_C:", "_V:" or "_B:".
char PartKind(const std::string& key) { return key.size() > 1 ? key[1] : '\0'; }

}  // namespace

TemplateParser::TemplateParser() { IgnoreStack.push_back(false); }
TemplateParser::~TemplateParser() = default;

void TemplateParser::Reset() {
  BlockContents.Clear();
  BlockKeys.Clear();
  BlockGroupCounters.Clear();
  Parents.Clear();
  // One false element means "not ignoring". ParseBlock reads the top of this stack for each line,
  // so it must never be empty.
  IgnoreStack.assign(1, false);
}

void TemplateParser::ErrorReport(std::string_view message) const {
  if (Output) Output->append(message);
}

// The caller's counter makes the key unique within the block: the first text becomes "_C:0", the
// next "_C:1". The value goes into the contents and the key into the ordered list, which alone
// records the template order.
void TemplateParser::AddContent(const std::string& block, int& c, std::string text) {
  std::string key = Key("_C:", c++);
  BlockContents.Get(block)->Set(key, std::move(text));
  BlockKeys.Get(block)->Keys.push_back(std::move(key));
}

void TemplateParser::AddVariable(const std::string& block, int& v, std::string_view name) {
  std::string key = Key("_V:", v++);
  BlockContents.Get(block)->Set(key, std::string(name));
  BlockKeys.Get(block)->Keys.push_back(std::move(key));
}

// The part's value stays empty because Compile takes the child's name from the key itself, after
// the three characters of "_B:". Parents keeps one enclosing block per child name, and Compile
// follows that entry when it links blocks.
void TemplateParser::RecordNestedBlock(const std::string& parent, const std::string& child) {
  std::string key = "_B:" + child;
  BlockContents.Get(parent)->Set(key, std::string());
  BlockKeys.Get(parent)->Keys.push_back(std::move(key));
  BlockGroupCounters.Set(child, 0);
  Parents.Set(child, parent);
}

// Copies the part values and the key order of one block, not the blocks nested in it: their "_B:"
// keys come along, but Parents still names the source as their parent. Both copies are complete
// before either Set, so nothing of the source is read once the target's entries change.
void TemplateParser::CopyDefinition(const std::string& source, const std::string& target) {
  auto contents = std::make_unique<StringHash>(*BlockContents.Get(source));
  auto keys = std::make_unique<BlockKeyList>();
  if (auto* sourceKeys = BlockKeys.Find(source)) keys->Keys = (*sourceKeys)->Keys;
  BlockContents.Set(target, std::move(contents));
  BlockKeys.Set(target, std::move(keys));
}

// Cuts the line at each opening brace. "Hi {name}!" becomes "_C:0" = "Hi ", "_V:0" = "name" and
// "_C:1" = "!" plus CR LF, if both counters start at 0. A line without a brace is one content
// part.
void TemplateParser::SplitLine(const std::string& block, std::string_view line, int& c, int& v) {
  size_t brace = line.find('{');
  std::string_view first = line.substr(0, brace);
  if (!first.empty()) AddContent(block, c, std::string(first));
  while (brace != std::string_view::npos) {
    // The piece stops before the next opening brace, so a closing brace beyond that one cannot
    // complete this placeholder. In "a{b {c}" the text "{b " stays literal and only "c" is a
    // variable.
    size_t next = line.find('{', brace + 1);
    std::string_view piece = line.substr(brace + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                   : next - brace - 1);
    size_t close = piece.find('}');
    std::string_view name = close == std::string_view::npos ? std::string_view() : piece.substr(0, close);
    // An empty name, a missing closing brace or a space in the name means ordinary text, which
    // lets CSS or script such as "{ color: red }" pass through unchanged.
    if (name.empty() || name.find(' ') != std::string_view::npos) {
      // No placeholder: the brace stays literal with the piece after it.
      AddContent(block, c, std::string(line.substr(brace, piece.size() + 1)));
    } else {
      AddVariable(block, v, name);
      std::string_view rest = piece.substr(close + 1);
      if (!rest.empty()) AddContent(block, c, std::string(rest));
    }
    brace = next;
  }
  // Every output line ends in CR LF: on the line's last content part, or as a part of its own.
  auto& keys = BlockKeys.Get(block)->Keys;
  // For an empty line the last part may belong to the line before; adding the break there gives
  // the same output as a separate part would. After a variable or a nested block, or in a block
  // with no parts, the break needs its own part.
  if (!keys.empty() && PartKind(keys.back()) == 'C') {
    StringHash& contents = *BlockContents.Get(block);
    if (std::string* text = contents.Find(keys.back()))
      text->append(kLineBreak);
    else  // only after a block was defined twice; the part would otherwise be lost
      contents.Set(keys.back(), std::string(kLineBreak));
  } else {
    AddContent(block, c, std::string(kLineBreak));
  }
}

TemplateParser::ParseEnd TemplateParser::ParseBlock(const std::vector<std::string>& lines,
                                                                const std::string& name, size_t first,
                                                                int contentCounter, int variableCounter) {
  // Nested blocks are parsed with an explicit stack, so deep nesting cannot exhaust the call stack.
  struct Frame {
    std::string Block;
    int C;
    int V;
  };
  auto open = [this](const std::string& block) {
    if (!BlockKeys.Exists(block)) BlockKeys.Set(block, std::make_unique<BlockKeyList>());
    if (!BlockContents.Exists(block)) BlockContents.Set(block, std::make_unique<StringHash>());
  };
  std::vector<Frame> stack;
  stack.push_back({name, contentCounter, variableCounter});
  open(name);

  size_t i = first;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Fetched anew for every line, because pushing a nested frame can move the vector's storage
    // and leave an earlier reference dangling.
    Frame& f = stack.back();

    switch (MatchIgnoreDirective(line)) {
      case IgnoreDirective::Start:
        IgnoreStack.push_back(true);
        continue;
      case IgnoreDirective::End:
        if (IgnoreStack.size() > 1) IgnoreStack.pop_back();  // the bottom element always stays
        continue;
      case IgnoreDirective::None:
        break;
    }
    // Inside an ignored region the line is kept as literal text, braces and block directives
    // included. The ignore directives are tested before this, otherwise the region could never
    // end. Nested starts each need their own end.
    if (IgnoreStack.back()) {
      AddContent(f.Block, f.C, line + std::string(kLineBreak));
      continue;
    }

    BlockDirective d = MatchBlockDirective(line);
    if (d.Keyword == BlockKeyword::None) {
      SplitLine(f.Block, line, f.C, f.V);
      continue;
    }
    std::string_view blockName = TrimBlanksAndControls(d.Name);
    switch (d.Keyword) {
      case BlockKeyword::Include:
        continue;
      case BlockKeyword::Reuse: {
        std::string_view source, target;
        if (!SplitReuseName(blockName, source, target)) {
          AddContent(f.Block, f.C, line + std::string(kLineBreak));
          continue;
        }
        std::string s(TrimBlanks(source)), t(TrimBlanks(target));
        // The source must already have been met at this point of the template; a block defined
        // further down is reported as not found, and no part is added.
        if (BlockContents.Exists(s)) {
          CopyDefinition(s, t);
          RecordNestedBlock(f.Block, t);
        } else {
          ErrorReport("TemplatePower Error: Can't find block \"" + s + "\" to REUSE as \"" + t + "\"\r\n");
        }
        continue;
      }
      default:
        break;
    }
    // START or END: the name alone decides whether it closes the current block or opens one.
    if (blockName == f.Block) {
      // Closing the outermost block ends the parse at this line, and the lines after it are not
      // read. Closing a nested block returns to the enclosing frame, whose counters go on where
      // they stopped.
      if (stack.size() == 1) return {i, f.C, f.V};
      stack.pop_back();
      continue;
    }
    std::string nested(blockName);
    // A repeated name gets fresh contents, while `open` keeps the existing key list. Keys of the
    // earlier definition that the later one does not fill again have no value, and Compile turns
    // them into Missing parts.
    BlockContents.Set(nested, std::make_unique<StringHash>());
    // Must come before the push, which can invalidate `f`. The new frame starts both counters at 0
    // because part keys need to be unique only within their own block.
    RecordNestedBlock(f.Block, nested);
    stack.push_back({nested, 0, 0});
    open(nested);
  }
  // Reaching the end of the lines closes whatever blocks are still open; the counters returned are
  // those of the outermost block.
  return {lines.size(), stack.front().C, stack.front().V};
}

std::shared_ptr<const CompiledTemplate> TemplateParser::Compile() const {
  using C = CompiledTemplate;
  auto ct = std::make_shared<CompiledTemplate>();

  std::vector<std::string> names;
  BlockKeys.ForEach([&](const std::string& n, const auto&) { names.push_back(n); });
  std::sort(names.begin(), names.end());  // block ids independent of hash order
  // Names are interned in sorted order into an empty table, and the loops below use a name's index
  // in `names` as its block id.
  for (const auto& n : names) ct->BlockNames.Intern(n);
  ct->Blocks.resize(names.size());
  ct->Root = ct->BlockNames.Find("_ROOT");

  // Parent links are finished for all blocks before any parts are built, since a nested block can
  // have a higher id than its parent and the 'B' case below needs its link. IndexInParent follows
  // id order, not template order.
  for (uint32_t b = 0; b < names.size(); ++b) {
    const std::string* parent = Parents.Find(names[b]);
    if (!parent) continue;
    uint32_t p = ct->BlockNames.Find(*parent);
    if (p == C::kNone) continue;
    ct->Blocks[b].Parent = p;
    ct->Blocks[b].IndexInParent = ct->Blocks[p].NestedCount++;
  }

  for (uint32_t b = 0; b < names.size(); ++b) {
    C::Block& block = ct->Blocks[b];
    const StringHash* contents = nullptr;
    if (auto* c = BlockContents.Find(names[b])) contents = c->get();
    block.PartBegin = static_cast<uint32_t>(ct->Parts.size());
    auto missing = [&](const std::string& key) {
      ct->MissingKeys.push_back(key);
      return static_cast<uint32_t>(ct->MissingKeys.size() - 1);
    };
    for (const std::string& key : BlockKeys.Get(names[b])->Keys) {
      const std::string* value = contents ? contents->Find(key) : nullptr;
      switch (PartKind(key)) {
        case 'C': {
          if (!value) {
            ct->Parts.push_back({C::PartKind::Missing, missing(key), 0});
            break;
          }
          // Taken before the append, so it marks where this text starts. Text grows only here,
          // hence a preceding Text part of the same block ends exactly at this offset and can
          // simply be lengthened. The PartBegin test keeps a block from extending the last text of
          // the block before it.
          uint32_t offset = static_cast<uint32_t>(ct->Text.size());
          ct->Text += *value;
          // Neighbouring texts render as one: merge them.
          if (ct->Parts.size() > block.PartBegin && ct->Parts.back().Kind == C::PartKind::Text)
            ct->Parts.back().B += static_cast<uint32_t>(value->size());
          else
            ct->Parts.push_back({C::PartKind::Text, offset, static_cast<uint32_t>(value->size())});
          break;
        }
        case 'V': {
          if (!value) {
            uint32_t m = missing(key);
            ct->Parts.push_back({C::PartKind::Missing, m, 0});
            block.VariableParts.push_back(C::kMissingBit | m);
            break;
          }
          uint32_t var = ct->VariableNames.Intern(*value);
          // A variable gets one slot per block however often it appears: {a}{b}{a} uses slots 0, 1
          // and 0. The part carries the slot for the instance's own value and the variable id for
          // the global one.
          auto slot = std::find(block.SlotVariables.begin(), block.SlotVariables.end(), var);
          if (slot == block.SlotVariables.end()) slot = block.SlotVariables.insert(slot, var);
          ct->Parts.push_back(
              {C::PartKind::Variable, static_cast<uint32_t>(slot - block.SlotVariables.begin()), var});
          block.VariableParts.push_back(var);
          break;
        }
        case 'B': {
          // Instances hold nested groups only for blocks whose parent is this block; a block
          // part naming any other block (a REUSE copy's) never shows anything.
          uint32_t nested = ct->BlockNames.Find(std::string_view(key).substr(3));
          if (nested != C::kNone && ct->Blocks[nested].Parent == b)
            ct->Parts.push_back({C::PartKind::Nested, ct->Blocks[nested].IndexInParent, 0});
          break;
        }
        default:
          break;
      }
    }
    block.PartEnd = static_cast<uint32_t>(ct->Parts.size());
    block.SizePartBegin = static_cast<uint32_t>(ct->SizeParts.size());
    // Splits the block into a fixed byte count for its texts and a list of its other parts, so its
    // text length is known without walking the Text parts.
    for (uint32_t k = block.PartBegin; k < block.PartEnd; ++k) {
      const C::Part& part = ct->Parts[k];
      if (part.Kind == C::PartKind::Text) block.TextBytes += part.B;
      else ct->SizeParts.push_back(part);
    }
    block.SizePartEnd = static_cast<uint32_t>(ct->SizeParts.size());
    for (uint32_t s = 0; s < block.SlotVariables.size(); ++s) block.SlotOf.emplace_back(block.SlotVariables[s], s);
    std::sort(block.SlotOf.begin(), block.SlotOf.end());
  }
  size_t variables = ct->VariableNames.Size();
  // Dividing instead of multiplying keeps the limit check from overflowing, and testing
  // `variables` first avoids a division by zero. Above the limit the table stays empty, and SlotOf
  // still holds each block's pairs sorted by variable id.
  if (variables && names.size() <= C::kMaxSlotTable / variables) {
    ct->SlotTable.assign(names.size() * variables, C::kNone);
    // One row per block, one column per variable: with 3 variables, block 2 and variable 1 meet at
    // index 7. Cells left at kNone mean the block does not show that variable.
    for (uint32_t b = 0; b < names.size(); ++b)
      for (auto [var, slot] : ct->Blocks[b].SlotOf) ct->SlotTable[size_t(b) * variables + var] = slot;
  }
  return ct;
}

}  // namespace portico
