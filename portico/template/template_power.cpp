// Filling and rendering: block instances as compact records, values in one arena, output
// written straight into one pre-sized buffer.

#include "portico/template/template_power.h"

#include <stdexcept>

#include "portico/template/compiled_template.h"
#include "portico/template/template_cache.h"

namespace portico {
namespace {

constexpr size_t kOutputAdvance = 262144;
constexpr size_t kOutputGrowth = 1048576;
constexpr std::string_view kNotPrepared = "Template not prepared!";

// Grows by a large extra margin when the spare capacity is too small, so a long page causes few
// reallocations.
void Write(std::string& out, const char* data, size_t size) {
  if (out.capacity() - out.size() < size) out.reserve(out.size() + size + kOutputGrowth);
  out.append(data, size);
}

}  // namespace

TTemplatePower::TTemplatePower() = default;
TTemplatePower::~TTemplatePower() = default;

bool TTemplatePower::LoadFromFile(const std::filesystem::path& file) {
  auto parsed = LoadTemplateFile(file);
  // A failed load also keeps the parse attached by an earlier successful one, which still matches
  // Lines if they have not been edited.
  if (!parsed) return false;
  Lines = parsed->SourceLines;
  loaded_ = std::move(parsed);
  return true;
}

void TTemplatePower::Prepare() {
  Reset();
  // Slots and globals hold offsets into the arena, so they must be reset together with it. clear()
  // keeps the capacity, which lets an object prepared again reuse its memory.
  instances_.clear();
  groups_.clear();
  slots_.clear();
  childGroups_.clear();
  arena_.clear();

  // The cached parse stands for Lines only while they still are that file's lines.
  if (loaded_ && loaded_->SourceLines == Lines) {
    compiled_ = loaded_;
  } else {
    BlockContents.Set("_ROOT", std::make_unique<TStringHash>());
    ParseBlock(Lines, "_ROOT", 0, 0, 0);
    compiled_ = Compile();
    Reset();  // the compiled form holds everything from here on
  }
  prepared_ = true;

  const CompiledTemplate& ct = *compiled_;
  blockStates_.assign(ct.Blocks.size(), BlockState{0, kNone});
  globals_.assign(ct.VariableNames.Size(), ValueRef{kNone, 0});
  if (instances_.capacity() == 0) {
    instances_.reserve(256);
    groups_.reserve(256);
    slots_.reserve(1024);
    childGroups_.reserve(256);
    arena_.reserve(16384);
  }
  // The root's single group holds its single instance.
  groups_.push_back({kNone, kNone});
  uint32_t root = AddInstance(ct.Root);
  groups_[0] = {root, root};
  blockStates_[ct.Root] = {0, 0};
  current_ = root;
}

void TTemplatePower::ClearTemplate() {
  Lines.clear();
  Prepare();
}

// Gives the instance a contiguous run in slots_ and in childGroups_, all unassigned. With 3 slots
// and 1 child entry in use, a block with 2 variables and 1 nested block gets SlotBase 3 and
// ChildBase 1. The caller must link the instance into a group, or Render never reaches it.
uint32_t TTemplatePower::AddInstance(uint32_t block) {
  const auto& b = compiled_->Blocks[block];
  uint32_t id = static_cast<uint32_t>(instances_.size());
  instances_.push_back({block, static_cast<uint32_t>(slots_.size()), static_cast<uint32_t>(childGroups_.size()), kNone});
  slots_.resize(slots_.size() + b.SlotVariables.size(), ValueRef{kNone, 0});
  childGroups_.resize(childGroups_.size() + b.NestedCount, kNone);
  return id;
}

TTemplatePower::ValueRef TTemplatePower::StoreValue(std::string_view value) {
  // Keeps every offset and length within 32 bits and every offset below kNone, which marks an
  // unassigned value. An empty value still gets a real offset, so it counts as assigned.
  if (arena_.size() + value.size() >= kNone) throw std::length_error("template values exceed 4 GiB");
  ValueRef ref{static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(value.size())};
  arena_.append(value);
  return ref;
}

void TTemplatePower::NewBlock(std::string_view blockName) {
  if (!prepared_) return ErrorReport("Template not prepared!\r\n");
  const CompiledTemplate& ct = *compiled_;
  uint32_t x = ct.BlockNames.Find(blockName);
  if (x == kNone || ct.Blocks[x].Parent == kNone) {
    if (Output)
      ErrorReport("TemplatePower Error: Can't find the block definition of \"" + std::string(blockName) + "\"\r\n");
    return;
  }
  const auto& block = ct.Blocks[x];
  uint32_t p = block.Parent;
  // The parent needs an instance to hold the new one. Creating a "cell" nested in "row" before any
  // "row" exists throws with the key "row_0".
  if (blockStates_[p].NewestGroup == kNone)
    throw EHashFindError(ct.BlockNames.Name(p) + "_" + std::to_string(blockStates_[p].Counter));
  uint32_t parentInstance = groups_[blockStates_[p].NewestGroup].Last;

  // The new instance goes under the newest instance of the parent block, whichever block is
  // current. Two calls for a block directly under the root share one group, the second linked
  // through Next; after a new parent instance, the next call starts another group.
  uint32_t held = childGroups_[instances_[parentInstance].ChildBase + block.IndexInParent];
  if (held == kNone) {
    // First instance of x under this parent instance: a new group.
    ++blockStates_[x].Counter;
    uint32_t g = static_cast<uint32_t>(groups_.size());
    groups_.push_back({kNone, kNone});
    blockStates_[x].NewestGroup = g;
    childGroups_[instances_[parentInstance].ChildBase + block.IndexInParent] = g;
  }
  uint32_t instance = AddInstance(x);
  // If the parent instance already held a group, it is this same one: groups of x are made only
  // under the newest parent instance, so no later group can exist elsewhere.
  Group& group = groups_[blockStates_[x].NewestGroup];
  if (group.First == kNone)
    group.First = instance;
  else
    instances_[group.Last].Next = instance;
  group.Last = instance;
  current_ = instance;
}

void TTemplatePower::Assign(std::string_view name, std::string_view value) {
  if (!prepared_) return ErrorReport("Template not prepared!\r\n");
  const CompiledTemplate& ct = *compiled_;
  uint32_t target = current_;
  std::string_view variable = name;
  size_t dot = name.find('.');
  // Exactly one dot separates block from variable. A name with two or more dots, such as "a.b.c",
  // is looked up whole in the current instance.
  if (dot != std::string_view::npos && name.find('.', dot + 1) == std::string_view::npos) {
    std::string_view blockName = name.substr(0, dot);
    uint32_t b = ct.BlockNames.Find(blockName);
    if (b == kNone) throw EHashFindError(blockName);
    if (blockStates_[b].NewestGroup == kNone) {
      if (Output)
        ErrorReport("TemplatePower Error: Unable to assign var. Can't find block \"" + std::string(blockName) +
                    "\", you must create the block first.");
      return;
    }
    target = groups_[blockStates_[b].NewestGroup].Last;
    variable = name.substr(dot + 1);
  }
  // A variable that the instance's block never shows cannot be seen: nothing to keep.
  uint32_t var = ct.VariableNames.Find(variable);
  if (var == kNone) return;
  const Instance& instance = instances_[target];
  uint32_t slot = ct.FindSlot(instance.Block, var);
  if (slot == kNone) return;
  // Assigning again appends the new value and redirects the slot; the old bytes stay in the arena
  // until Prepare.
  ValueRef ref = StoreValue(value);
  slots_[instances_[target].SlotBase + slot] = ref;
}

void TTemplatePower::AssignGlobal(std::string_view name, std::string_view value) {
  if (!prepared_) return ErrorReport(kNotPrepared);
  uint32_t var = compiled_->VariableNames.Find(name);
  if (var == kNone) return;  // no placeholder shows it
  globals_[var] = StoreValue(value);
}

bool TTemplatePower::BlockHasVariable(std::string_view blockName, std::string_view variableName) const {
  uint32_t b = compiled_ ? compiled_->BlockNames.Find(blockName) : kNone;
  if (b == kNone) throw EHashFindError(blockName);
  uint32_t var = compiled_->VariableNames.Find(variableName);
  // Parts are checked in template order, so a part without a value throws if it comes before the
  // first match, and goes unnoticed if it comes after.
  for (uint32_t part : compiled_->Blocks[b].VariableParts) {
    if (part & CompiledTemplate::kMissingBit)
      throw EHashFindError(compiled_->MissingKeys[part & ~CompiledTemplate::kMissingBit]);
    if (part == var) return true;
  }
  return false;
}

std::string TTemplatePower::RenderToStream() const {
  std::string out;
  RenderToStream(out);
  return out;
}

void TTemplatePower::RenderToStream(std::string& out) const {
  out.clear();
  if (out.capacity() < kOutputAdvance) out.reserve(kOutputAdvance);
  struct OutputScope {  // the error report writes into the output only while rendering
    std::string*& field;
    OutputScope(std::string*& f, std::string& out) : field(f) { field = &out; }
    // Runs also when Render throws, so later error reports cannot write through a pointer to a
    // buffer that may be gone.
    ~OutputScope() { field = nullptr; }
  } scope(Output, out);
  if (prepared_)
    Render(out);
  else
    ErrorReport("Template not prepared!\r\n");
}

void TTemplatePower::Render(std::string& out) const {
  using Kind = CompiledTemplate::PartKind;
  const CompiledTemplate& ct = *compiled_;
  const char* text = ct.Text.data();
  const char* values = arena_.data();

  // Depth-first over the instance tree without recursion: instance trees can be deep.
  struct Frame {
    uint32_t Instance;
    uint32_t Part;
  };
  std::vector<Frame> stack;
  stack.reserve(16);
  stack.push_back({groups_[0].First, ct.Blocks[ct.Root].PartBegin});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Instance& instance = instances_[f.Instance];
    // Siblings reuse the same frame, so the stack grows with nesting depth and not with the number
    // of repeated rows. A block without parts passes straight through here.
    if (f.Part == ct.Blocks[instance.Block].PartEnd) {
      if (instance.Next == kNone) {
        stack.pop_back();
      } else {
        f.Instance = instance.Next;
        f.Part = ct.Blocks[instances_[f.Instance].Block].PartBegin;
      }
      continue;
    }
    // The part index moves on before a nested frame is pushed, for two reasons: the parent resumes
    // after the nested group, and `f` may dangle once the push reallocates the stack.
    const CompiledTemplate::Part& part = ct.Parts[f.Part++];
    switch (part.Kind) {
      case Kind::Text:
        Write(out, text + part.A, part.B);
        break;
      case Kind::Variable: {
        // The instance's own value, else the global; values of enclosing instances never show.
        ValueRef v = slots_[instance.SlotBase + part.A];
        // An instance value assigned as empty has a real offset, so it hides the global and prints
        // nothing. With neither value set, the placeholder vanishes.
        if (v.Offset == kNone) v = globals_[part.B];
        if (v.Offset != kNone) Write(out, values + v.Offset, v.Length);
        break;
      }
      case Kind::Nested: {
        uint32_t g = childGroups_[instance.ChildBase + part.A];
        if (g != kNone) {
          uint32_t first = groups_[g].First;
          stack.push_back({first, ct.Blocks[instances_[first].Block].PartBegin});
        }
        break;
      }
      case Kind::Missing:
        throw EHashFindError(ct.MissingKeys[part.A]);
    }
    if (out.size() == out.capacity()) out.reserve(out.capacity() + kOutputGrowth);
  }
}

}  // namespace portico
