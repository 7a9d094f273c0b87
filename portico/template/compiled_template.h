#pragma once
// The block definitions of one parse in the form that filling and rendering use: blocks and
// variables interned to small numbers, every literal text in one string. Immutable once
// built, so one parse of a file version serves every request that loads it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "portico/template/name_table.h"

namespace portico {

struct CompiledTemplate {
  static constexpr uint32_t kNone = UINT32_MAX;

  enum class PartKind : uint8_t {
    Text,      // A = offset in Text, B = length
    Variable,  // A = the block's slot for it, B = variable id (for the global fallback)
    Nested,    // A = the nested block's index among this block's nested-group slots
    Missing,   // a part key with no value in its block's content map: A = index in MissingKeys
  };
  struct Part {
    PartKind Kind;
    uint32_t A;
    uint32_t B;
  };

  struct Block {
    uint32_t Parent = kNone;
    uint32_t IndexInParent = kNone;  // which of the parent's nested-group slots is ours
    uint32_t PartBegin = 0, PartEnd = 0;
    // For measuring a page: the bytes of the block's texts, and its other parts (in
    // SizeParts), so that the measuring walk skips the texts.
    uint64_t TextBytes = 0;
    uint32_t SizePartBegin = 0, SizePartEnd = 0;
    uint32_t NestedCount = 0;        // blocks whose parent this is
    std::vector<uint32_t> SlotVariables;                 // variable id of each slot
    std::vector<std::pair<uint32_t, uint32_t>> SlotOf;   // (variable id, slot), sorted
    // The variable parts in template order, for BlockHasVariable: a variable id, or
    // kMissingBit | index in MissingKeys.
    std::vector<uint32_t> VariableParts;
  };
  static constexpr uint32_t kMissingBit = 0x80000000u;

  uint32_t FindSlot(uint32_t block, uint32_t variable) const {
    if (!SlotTable.empty()) return SlotTable[size_t(block) * VariableNames.Size() + variable];
    const auto& s = Blocks[block].SlotOf;
    auto it = std::lower_bound(s.begin(), s.end(), std::make_pair(variable, uint32_t{0}));
    return it != s.end() && it->first == variable ? it->second : kNone;
  }

  std::vector<std::string> SourceLines;  // the lines this was parsed from
  NameTable BlockNames;                  // block id <-> name
  NameTable VariableNames;               // variable id <-> name
  std::vector<Block> Blocks;             // by block id
  std::vector<Part> Parts;
  std::vector<Part> SizeParts;  // Parts without the texts, block by block
  std::vector<std::string> MissingKeys;
  // Slot of (block, variable) as one table when blocks x variables is small (any real page);
  // otherwise empty, and the sorted SlotOf lists answer.
  std::vector<uint32_t> SlotTable;
  static constexpr size_t kMaxSlotTable = 1u << 20;
  std::string Text;
  uint32_t Root = kNone;
};

}  // namespace portico
