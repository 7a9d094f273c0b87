#pragma once
// The template engine: HTML templates with named, nested, repeatable blocks and {placeholders}.
//
// Usage per request:
//   TTemplatePower t;
//   if (t.LoadFromFile(path)) t.Prepare();   // parse is shared per file version (see below)
//   t.AssignGlobal("lang_title", "...");
//   t.NewBlock("row"); t.Assign("name", "...");
//   std::string body = t.RenderToStream();
// A handler that answers by itself calls ClearTemplate() (clears Lines and prepares again), so
// the page renders empty.
//
// Values are written exactly as assigned: escaping for HTML is the caller's business.
// Lookups of a block that does not exist raise EHashFindError before anything changes; every
// other error goes to the error report, which only writes while RenderToStream runs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "portico/template/hashes.h"

namespace portico {

struct CompiledTemplate;  // the immutable result of one parse, shared through the parse cache

class TTemplatePowerParser {
 public:
  TTemplatePowerParser();
  virtual ~TTemplatePowerParser();
  TTemplatePowerParser(const TTemplatePowerParser&) = delete;
  TTemplatePowerParser& operator=(const TTemplatePowerParser&) = delete;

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

  TObjectHash<TStringHash> BlockContents;  // block name -> part key -> part value
  TObjectHash<TdefBlockKeys> BlockKeys;    // block name -> part keys in template order
  mutable std::string* Output = nullptr;   // set only while RenderToStream runs
  TArrayBool IgnoreStack;
  TIntegerHash BlockGroupCounters;
  TStringHash Parents;                     // block name -> enclosing block name

 private:
  void AddContent(const std::string& block, int& c, std::string text);
  void AddVariable(const std::string& block, int& v, std::string_view name);
  void RecordNestedBlock(const std::string& parent, const std::string& child);
  void CopyDefinition(const std::string& source, const std::string& target);
  void SplitLine(const std::string& block, std::string_view line, int& c, int& v);
};

class TTemplatePower : public TTemplatePowerParser {
 public:
  TTemplatePower();
  ~TTemplatePower() override;

  // Reads `file` into Lines (a line ends at CR, LF or CR LF) and attaches the parse of that
  // file version from the cache, parsing it there on a miss. False (Lines untouched) when the
  // file cannot be read.
  bool LoadFromFile(const std::filesystem::path& file);

  // Parses Lines (or reuses the attached cached parse when Lines still hold that file's lines),
  // drops all instances and globals, and makes the root instance current.
  void Prepare();
  // Empties the template: Lines cleared and prepared again, so it renders nothing.
  void ClearTemplate();

  void NewBlock(std::string_view blockName);
  // "var" sets var in the current block; "block.var" in the newest instance of block.
  void Assign(std::string_view name, std::string_view value);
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
    uint32_t SlotBase;   // first of the block's variable slots in slots_
    uint32_t ChildBase;  // first of the block's nested-group slots in childGroups_
    uint32_t Next;       // next instance of the same group
  };
  struct Group {
    uint32_t First;
    uint32_t Last;
  };
  struct ValueRef {  // a value in arena_; Offset kNone = not assigned
    uint32_t Offset;
    uint32_t Length;
  };
  struct BlockState {
    int Counter;         // number of the newest group
    uint32_t NewestGroup;
  };

  ValueRef StoreValue(std::string_view value);
  uint32_t AddInstance(uint32_t block);
  void Render(std::string& out) const;

  std::shared_ptr<const CompiledTemplate> compiled_;  // what Prepare made current
  std::shared_ptr<const CompiledTemplate> loaded_;    // attached by LoadFromFile
  bool prepared_ = false;
  uint32_t current_ = kNone;
  std::vector<Instance> instances_;
  std::vector<Group> groups_;
  std::vector<BlockState> blockStates_;
  std::vector<ValueRef> slots_;
  std::vector<uint32_t> childGroups_;
  std::vector<ValueRef> globals_;  // by variable id
  std::string arena_;              // every assigned value, appended
};

}  // namespace portico
