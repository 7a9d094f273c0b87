// Filling and rendering: block instances as compact records, values in one arena, output
// written straight into one pre-sized buffer.

#include "portico/template/page_template.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "portico/template/compiled_template.h"
#include "portico/template/template_cache.h"

namespace portico {
namespace {

constexpr std::string_view kNotPrepared = "Template not prepared!";

// Error paths kept out of line, so that the filling operations stay small.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowNotFound(std::string_view key) { throw HashFindError(key); }

[[gnu::cold, gnu::noinline]] void Report(std::string* output, std::initializer_list<std::string_view> pieces) {
  if (!output) return;
  for (std::string_view piece : pieces) output->append(piece);
}

// Storage handed from finished templates to new ones on the same thread. A few are kept (a
// handler may build a fragment inside a page); very large ones are let go.
constexpr size_t kPooledStates = 4;
constexpr size_t kMaxPooledBytes = 32u << 20;
thread_local bool statePoolGone = false;  // trivially destructible: readable at thread exit

}  // namespace

std::vector<std::unique_ptr<PageTemplate::FillState>>* PageTemplate::StatePool() {
  struct Pool {
    std::vector<std::unique_ptr<FillState>> free;
    ~Pool() { statePoolGone = true; }
  };
  if (statePoolGone) return nullptr;
  thread_local Pool pool;
  return &pool.free;
}

PageTemplate::FillState PageTemplate::TakeState() {
  auto* pool = StatePool();
  if (!pool || pool->empty()) return {};
  FillState state = std::move(*pool->back());
  pool->pop_back();
  return state;
}

void PageTemplate::ReturnState(FillState&& state) {
  auto* pool = StatePool();
  size_t bytes = state.Arena.Capacity() + state.Instances.capacity() * sizeof(Instance) +
                 state.Groups.capacity() * sizeof(Group) + state.Slots.capacity() * sizeof(ValueRef) +
                 state.ChildGroups.capacity() * sizeof(uint32_t);
  if (!pool || pool->size() >= kPooledStates || bytes > kMaxPooledBytes) return;
  state.Instances.clear();
  state.Groups.clear();
  state.Blocks.clear();
  state.Slots.clear();
  state.ChildGroups.clear();
  state.Globals.clear();
  pool->push_back(std::make_unique<FillState>(std::move(state)));
}

PageTemplate::PageTemplate() : state_(TakeState()) {}
PageTemplate::~PageTemplate() { ReturnState(std::move(state_)); }

bool PageTemplate::LoadFromFile(const std::filesystem::path& file) {
  auto parsed = LoadTemplateFile(file);
  if (!parsed) return false;
  Lines = parsed->SourceLines;
  loaded_ = std::move(parsed);
  return true;
}

bool PageTemplate::LoadFromOpenFile(int fd, const std::string& key) {
  auto parsed = LoadTemplateFile(fd, key);
  if (!parsed) return false;
  Lines = parsed->SourceLines;
  loaded_ = std::move(parsed);
  return true;
}

void PageTemplate::Prepare() {
  Reset();
  state_.Instances.clear();
  state_.Groups.clear();
  state_.Slots.clear();
  state_.ChildGroups.clear();
  state_.Arena.Restart();

  // The cached parse stands for Lines only while they still are that file's lines.
  if (loaded_ && loaded_->SourceLines == Lines) {
    compiled_ = loaded_;
  } else {
    BlockContents.Set("_ROOT", std::make_unique<StringHash>());
    ParseBlock(Lines, "_ROOT", 0, 0, 0);
    compiled_ = Compile();
    Reset();  // the compiled form holds everything from here on
  }
  prepared_ = true;

  const CompiledTemplate& ct = *compiled_;
  state_.Blocks.assign(ct.Blocks.size(), BlockState{0, kNone});
  state_.Globals.assign(ct.VariableNames.Size(), ValueRef{});
  // The root's single group holds its single instance.
  state_.Groups.push_back({kNone, kNone});
  uint32_t root = AddInstance(ct.Root);
  state_.Groups[0] = {root, root};
  state_.Blocks[ct.Root] = {0, 0};
  current_ = root;
}

void PageTemplate::ClearTemplate() {
  Lines.clear();
  Prepare();
}

uint32_t PageTemplate::AddInstance(uint32_t block) {
  const auto& b = compiled_->Blocks[block];
  auto& s = state_;
  uint32_t id = static_cast<uint32_t>(s.Instances.size());
  uint32_t slotBase = static_cast<uint32_t>(s.Slots.size());
  uint32_t childBase = static_cast<uint32_t>(s.ChildGroups.size());
  s.Instances.push_back({block, slotBase, childBase, kNone});
  // Zero means "not assigned" and "not opened here", so new slots are simply zeroed.
  s.Slots.AppendZeroed(b.SlotVariables.size());
  s.ChildGroups.AppendZeroed(b.NestedCount);
  return id;
}

void PageTemplate::ValueArena::TooLarge() { throw std::length_error("template values exceed 4 GiB"); }

PageTemplate::ValueRef PageTemplate::StoreValue(std::string_view value) { return state_.Arena.Append(value); }

void PageTemplate::NewBlock(std::string_view blockName) {
  if (!prepared_) return ErrorReport("Template not prepared!\r\n");
  const CompiledTemplate& ct = *compiled_;
  uint32_t x = ct.BlockNames.Find(blockName);
  if (x == kNone || ct.Blocks[x].Parent == kNone) {
    return Report(Output, {"TemplatePower Error: Can't find the block definition of \"", blockName, "\"\r\n"});
  }
  OpenInstance(x);
}

void PageTemplate::NewBlock(const BlockRef& block) {
  if (!prepared_) return ErrorReport("Template not prepared!\r\n");
  if (block.Layout != compiled_.get()) return NewBlock(block.Name);
  const CompiledTemplate& ct = *compiled_;
  if (block.Id == kNone || ct.Blocks[block.Id].Parent == kNone) {
    return Report(Output, {"TemplatePower Error: Can't find the block definition of \"", block.Name, "\"\r\n"});
  }
  OpenInstance(block.Id);
}

PageTemplate::BlockRef PageTemplate::Block(std::string_view blockName) const {
  if (!prepared_) return {nullptr, kNone, blockName};
  return {compiled_.get(), compiled_->BlockNames.Find(blockName), blockName};
}

PageTemplate::VariableRef PageTemplate::Variable(std::string_view variableName) const {
  // A dotted name stays with the named form, which reads it as "block.var".
  if (!prepared_ || variableName.find('.') != std::string_view::npos) return {nullptr, kNone, variableName};
  return {compiled_.get(), compiled_->VariableNames.Find(variableName), variableName};
}

// Opens an instance of block x (not the root) under the newest instance of its parent.
void PageTemplate::OpenInstance(uint32_t x) {
  const CompiledTemplate& ct = *compiled_;
  const auto& block = ct.Blocks[x];
  uint32_t p = block.Parent;
  if (state_.Blocks[p].NewestGroup == kNone)
    ThrowNotFound(ct.BlockNames.Name(p) + "_" + std::to_string(state_.Blocks[p].Counter));
  uint32_t parentInstance = state_.Groups[state_.Blocks[p].NewestGroup].Last;

  uint32_t held = state_.ChildGroups[state_.Instances[parentInstance].ChildBase + block.IndexInParent];
  if (held == kNoGroup) {
    // First instance of x under this parent instance: a new group.
    ++state_.Blocks[x].Counter;
    uint32_t g = static_cast<uint32_t>(state_.Groups.size());
    state_.Groups.push_back({kNone, kNone});
    state_.Blocks[x].NewestGroup = g;
    state_.ChildGroups[state_.Instances[parentInstance].ChildBase + block.IndexInParent] = g;
  }
  uint32_t instance = AddInstance(x);
  Group& group = state_.Groups[state_.Blocks[x].NewestGroup];
  if (group.First == kNone)
    group.First = instance;
  else
    state_.Instances[group.Last].Next = instance;
  group.Last = instance;
  current_ = instance;
}

void PageTemplate::Assign(std::string_view name, std::string_view value) {
  if (!prepared_) return ErrorReport("Template not prepared!\r\n");
  const CompiledTemplate& ct = *compiled_;
  uint32_t target = current_;
  std::string_view variable = name;
  size_t dot = NameTable::HasDot(name) ? name.find('.') : std::string_view::npos;
  if (dot != std::string_view::npos && name.find('.', dot + 1) == std::string_view::npos) {
    std::string_view blockName = name.substr(0, dot);
    uint32_t b = ct.BlockNames.Find(blockName);
    if (b == kNone) ThrowNotFound(blockName);
    if (state_.Blocks[b].NewestGroup == kNone)
      return Report(Output, {"TemplatePower Error: Unable to assign var. Can't find block \"", blockName,
                             "\", you must create the block first."});
    target = state_.Groups[state_.Blocks[b].NewestGroup].Last;
    variable = name.substr(dot + 1);
  }
  AssignInstanceVariable(target, ct.VariableNames.Find(variable), value);
}

void PageTemplate::Assign(const VariableRef& variable, std::string_view value) {
  if (!prepared_) return ErrorReport("Template not prepared!\r\n");
  if (variable.Layout != compiled_.get()) return Assign(variable.Name, value);
  AssignInstanceVariable(current_, variable.Id, value);
}

void PageTemplate::EndWrittenValue(const VariableRef& variable, size_t start) {
  std::string& arena = state_.Arena.Text();
  const size_t length = arena.size() - start;
  if (!prepared_ || variable.Layout != compiled_.get() || start + length >= kNone) {
    // Not for the fast path: the value goes the named way (or to its error) as a copy.
    std::string value = arena.substr(start);
    arena.resize(start);
    if (start + length >= kNone) ValueArena::TooLarge();
    return Assign(variable.Name, value);
  }
  uint32_t slot = variable.Id == kNone ? kNone : compiled_->FindSlot(state_.Instances[current_].Block, variable.Id);
  if (slot == kNone) {
    arena.resize(start);  // nothing shows it
    return;
  }
  state_.Slots[state_.Instances[current_].SlotBase + slot] = {static_cast<uint32_t>(start),
                                                              static_cast<uint32_t>(length)};
}

void PageTemplate::AssignInstanceVariable(uint32_t instance, uint32_t variable, std::string_view value) {
  // A variable that the instance's block never shows cannot be seen: nothing to keep.
  if (variable == kNone) return;
  uint32_t slot = compiled_->FindSlot(state_.Instances[instance].Block, variable);
  if (slot == kNone) return;
  ValueRef ref = StoreValue(value);
  state_.Slots[state_.Instances[instance].SlotBase + slot] = ref;
}

void PageTemplate::AssignGlobal(std::string_view name, std::string_view value) {
  if (!prepared_) return ErrorReport(kNotPrepared);
  uint32_t var = compiled_->VariableNames.Find(name);
  if (var == kNone) return;  // no placeholder shows it
  state_.Globals[var] = StoreValue(value);
}

bool PageTemplate::BlockHasVariable(std::string_view blockName, std::string_view variableName) const {
  uint32_t b = compiled_ ? compiled_->BlockNames.Find(blockName) : kNone;
  if (b == kNone) throw HashFindError(blockName);
  uint32_t var = compiled_->VariableNames.Find(variableName);
  for (uint32_t part : compiled_->Blocks[b].VariableParts) {
    if (part & CompiledTemplate::kMissingBit)
      throw HashFindError(compiled_->MissingKeys[part & ~CompiledTemplate::kMissingBit]);
    if (part == var) return true;
  }
  return false;
}

std::string PageTemplate::RenderToStream() const {
  std::string out;
  RenderToStream(out);
  return out;
}

void PageTemplate::RenderToStream(std::string& out) const {
  out.clear();
  struct OutputScope {  // the error report writes into the output only while rendering
    std::string*& field;
    OutputScope(std::string*& f, std::string& out) : field(f) { field = &out; }
    ~OutputScope() { field = nullptr; }
  } scope(Output, out);
  if (prepared_) {
    try {
      Render(out);
    } catch (...) {
      out.clear();  // no half-written page
      throw;
    }
  } else
    ErrorReport("Template not prepared!\r\n");
}

// The page is measured first and then written into a string of exactly its size: one
// allocation and no growing.
void PageTemplate::Render(std::string& out) const {
  // Hands every piece of the output, in order, to write(data, size). Measuring walks each
  // block's parts without its texts and counts the texts by their total instead.
  const auto walk = [this](auto measuring, auto&& write) {
    constexpr bool kMeasuring = decltype(measuring)::value;
    using Kind = CompiledTemplate::PartKind;
    using Part = CompiledTemplate::Part;
    const CompiledTemplate& ct = *compiled_;
    const char* text = ct.Text.data();
    const char* values = state_.Arena.Data();
    const Part* parts = kMeasuring ? ct.SizeParts.data() : ct.Parts.data();
    const Instance* instances = state_.Instances.data();
    const ValueRef* slots = state_.Slots.data();
    const ValueRef* globals = state_.Globals.data();
    const uint32_t* childGroups = state_.ChildGroups.data();
    const Group* groups = state_.Groups.data();

    // Depth-first over the instance tree without recursion (instance trees can be deep). The
    // position inside the current instance lives in locals; a frame is saved only on descent.
    struct Frame {
      const Instance* Owner;
      const Part* Next;
    };
    std::vector<Frame> stack;
    const Instance* instance = nullptr;
    const Part* part = nullptr;
    const Part* end = nullptr;
    const auto enter = [&](const Instance* next) {
      instance = next;
      const auto& block = ct.Blocks[instance->Block];
      if constexpr (kMeasuring) {
        part = parts + block.SizePartBegin;
        end = parts + block.SizePartEnd;
        write(nullptr, block.TextBytes);
      } else {
        part = parts + block.PartBegin;
        end = parts + block.PartEnd;
      }
    };
    enter(&instances[groups[0].First]);
    for (;;) {
      while (part != end) {
        const Part& p = *part++;
        switch (p.Kind) {
          case Kind::Text:
            write(text + p.A, p.B);
            break;
          case Kind::Variable: {
            // The instance's own value, else the global; values of enclosing instances never show.
            ValueRef v = slots[instance->SlotBase + p.A];
            if (v.Offset == kUnassigned) v = globals[p.B];
            if (v.Offset != kUnassigned) write(values + v.Offset, v.Length);
            break;
          }
          case Kind::Nested: {
            uint32_t g = childGroups[instance->ChildBase + p.A];
            if (g != kNoGroup) {
              stack.push_back({instance, part});
              enter(&instances[groups[g].First]);
            }
            break;
          }
          case Kind::Missing:
            throw HashFindError(ct.MissingKeys[p.A]);
        }
      }
      // This instance is done: on to the next of its group, or back up to the enclosing one.
      if (instance->Next != kNone) {
        enter(&instances[instance->Next]);
        continue;
      }
      if (stack.empty()) break;
      instance = stack.back().Owner;
      part = stack.back().Next;
      const auto& block = ct.Blocks[instance->Block];
      end = parts + (kMeasuring ? block.SizePartEnd : block.PartEnd);
      stack.pop_back();
    }
  };
  size_t total = 0;
  walk(std::true_type{}, [&](const char*, size_t size) { total += size; });
  // The measuring walk has met any missing key already, so writing cannot throw. It returns
  // the measured size, not the one it is handed: GCC 12's string hands the grown capacity.
  const auto write = [&](char* pos, size_t) {
    walk(std::false_type{}, [&](const char* data, size_t n) {
      CopyBytes(pos, data, n);
      pos += n;
    });
    return total;
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  // Not zero-filled first: a large page is written once, not twice.
  out.resize_and_overwrite(total, write);
#else
  out.resize(total);
  write(out.data(), total);
#endif
}

}  // namespace portico
