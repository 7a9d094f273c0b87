#pragma once
// The template engine: HTML templates with named, nested, repeatable blocks and {placeholders}.
//
// Usage per request:
//   PageTemplate t;
//   if (t.LoadFromFile(path)) t.Prepare();   // one parse per file version, shared by all loads
//   t.AssignGlobal("lang_title", "...");
//   t.NewBlock("row"); t.Assign("name", "...");
//   std::string body = t.RenderToStream();
// A handler that answers by itself calls ClearTemplate() (clears Lines and prepares again), so
// the page renders empty.
//
// Values are written exactly as assigned: escaping for HTML is the caller's business.
// Lookups of a block that does not exist raise HashFindError before anything changes; every
// other error goes to the error report, which only writes while RenderToStream runs.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "portico/template/copy_bytes.h"
#include "portico/template/hashes.h"
#include "portico/template/pod_buffer.h"

namespace portico {

struct CompiledTemplate;  // the immutable result of one parse, shared through the parse cache

class TemplateParser {
 public:
  TemplateParser();
  virtual ~TemplateParser();
  TemplateParser(const TemplateParser&) = delete;
  TemplateParser& operator=(const TemplateParser&) = delete;

  // The template, one entry per line without its terminator. Filled by the caller (or by
  // LoadFromFile) before Prepare; the parser only reads it.
  std::vector<std::string> Lines;

 protected:
  struct ParseEnd {
    size_t StopLine;
    int ContentCounter;
    int VariableCounter;
  };

  // Clears the block definitions and puts the ignore stack back to its single false element.
  void Reset();
  // Parses block `name` from line `first`; nested blocks are parsed within the same call.
  ParseEnd ParseBlock(const std::vector<std::string>& lines, const std::string& name, size_t first,
                      int contentCounter, int variableCounter);
  // Writes the message into the output only while rendering; otherwise it is discarded.
  void ErrorReport(std::string_view message) const;
  // Turns the definitions of the last parse into the form that filling and rendering use.
  std::shared_ptr<const CompiledTemplate> Compile() const;

  ObjectHash<StringHash> BlockContents;  // block name -> part key -> part value
  ObjectHash<BlockKeyList> BlockKeys;    // block name -> part keys in template order
  mutable std::string* Output = nullptr;   // set only while RenderToStream runs
  BoolArray IgnoreStack;
  IntegerHash BlockGroupCounters;
  StringHash Parents;                     // block name -> enclosing block name

 private:
  void AddContent(const std::string& block, int& c, std::string text);
  void AddVariable(const std::string& block, int& v, std::string_view name);
  void RecordNestedBlock(const std::string& parent, const std::string& child);
  void CopyDefinition(const std::string& source, const std::string& target);
  void SplitLine(const std::string& block, std::string_view line, int& c, int& v);
};

class PageTemplate : public TemplateParser {
 public:
  PageTemplate();
  ~PageTemplate() override;

  // Reads `file` into Lines (a line ends at CR, LF or CR LF) and attaches the parse of that
  // file version from the cache, parsing it there on a miss. False (Lines untouched) when the
  // file cannot be read.
  bool LoadFromFile(const std::filesystem::path& file);
  // The same for a file the caller has opened (not closed here), cached under `key`.
  bool LoadFromOpenFile(int fd, const std::string& key);

  // Parses Lines (or reuses the attached cached parse when Lines still hold that file's lines),
  // drops all instances and globals, and makes the root instance current.
  void Prepare();
  // Empties the template: Lines cleared and prepared again, so it renders nothing.
  void ClearTemplate();

  void NewBlock(std::string_view blockName);
  // "var" sets var in the current block; "block.var" in the newest instance of block.
  void Assign(std::string_view name, std::string_view value);

  // A block or variable looked up once, for pages that fill thousands of instances. A name
  // the template lacks gives a reference that does what the name would (nothing); a reference
  // kept across a Prepare of another template falls back to its name.
  struct BlockRef {
    const void* Layout = nullptr;
    uint32_t Id = UINT32_MAX;
    std::string_view Name;  // must outlive the reference
  };
  struct VariableRef {
    const void* Layout = nullptr;
    uint32_t Id = UINT32_MAX;
    std::string_view Name;  // a plain variable name (no "block."); must outlive the reference
  };
  BlockRef Block(std::string_view blockName) const;
  VariableRef Variable(std::string_view variableName) const;
  void NewBlock(const BlockRef& block);
  void Assign(const VariableRef& variable, std::string_view value);
  // The same with the value written in place: write(std::string& out) appends the value to
  // `out` and does nothing else with it. Saves a copy of every value of a large page.
  template <class Write>
  void AssignWritten(const VariableRef& variable, Write&& write) {
    std::string& out = state_.Arena.Text();
    const size_t start = out.size();
    write(out);
    EndWrittenValue(variable, start);
  }
  void AssignGlobal(std::string_view name, std::string_view value);
  bool BlockHasVariable(std::string_view blockName, std::string_view variableName) const;

  // Renders the root instance and everything below it. Rendering changes nothing, so it can
  // be repeated.
  std::string RenderToStream() const;
  // The same into `out` (replacing its content), reusing the caller's buffer.
  void RenderToStream(std::string& out) const;

  bool Prepared() const { return prepared_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Instance {
    uint32_t Block;
    uint32_t SlotBase;   // first of the block's variable slots in Slots
    uint32_t ChildBase;  // first of the block's nested-group slots in ChildGroups
    uint32_t Next;       // next instance of the same group
  };
  struct Group {
    uint32_t First;
    uint32_t Last;
  };
  struct ValueRef {  // a value in the arena; Offset 0 = not assigned
    uint32_t Offset = 0;
    uint32_t Length = 0;
  };
  static constexpr uint32_t kUnassigned = 0;
  static constexpr uint32_t kNoGroup = 0;  // group 0 is the root's, never a nested one
  struct BlockState {
    int Counter;         // number of the newest group
    uint32_t NewestGroup;
  };
  // Every assigned value, appended to one growing buffer; values are found by offset. A
  // string, so that a value can be written straight into it (AssignWritten).
  class ValueArena {
   public:
    ValueRef Append(std::string_view value) {
      if (value.size() >= kNone - data_.size()) TooLarge();
      ValueRef ref{static_cast<uint32_t>(data_.size()), static_cast<uint32_t>(value.size())};
      data_.append(value);
      return ref;
    }
    // Offset 0 is never a value's, so that it can mark "not assigned".
    void Restart() {
      if (data_.capacity() < 16384) data_.reserve(16384);
      data_.assign(1, '\0');
    }
    const char* Data() const { return data_.data(); }
    size_t Capacity() const { return data_.capacity(); }
    std::string& Text() { return data_; }
    [[noreturn]] static void TooLarge();  // offsets would no longer fit 32 bits

   private:
    std::string data_;
  };

  // Storage of the instances and values. Pages are built one after another on a thread, so
  // a finished template hands its storage to the next one (see page_template.cpp) and a
  // page costs no allocations once its sizes have been seen.
  struct FillState {
    PodBuffer<Instance> Instances;
    PodBuffer<Group> Groups;
    std::vector<BlockState> Blocks;
    PodBuffer<ValueRef> Slots;
    PodBuffer<uint32_t> ChildGroups;
    std::vector<ValueRef> Globals;  // by variable id
    ValueArena Arena;
  };

  static std::vector<std::unique_ptr<FillState>>* StatePool();  // nullptr at thread exit
  static FillState TakeState();
  static void ReturnState(FillState&& state);

  ValueRef StoreValue(std::string_view value);
  uint32_t AddInstance(uint32_t block);
  void OpenInstance(uint32_t block);
  void AssignInstanceVariable(uint32_t instance, uint32_t variable, std::string_view value);
  void EndWrittenValue(const VariableRef& variable, size_t start);
  void Render(std::string& out) const;

  std::shared_ptr<const CompiledTemplate> compiled_;  // what Prepare made current
  std::shared_ptr<const CompiledTemplate> loaded_;    // attached by LoadFromFile
  bool prepared_ = false;
  uint32_t current_ = kNone;
  FillState state_;
};

}  // namespace portico
