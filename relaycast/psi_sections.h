#pragma once
// The PAT and PMT as the section builder parses and rewrites them.
#include <cstdint>
#include <memory>
#include <vector>

#include "relaycast/bit_stream.h"
#include "relaycast/section_assembler.h"

namespace relaycast {

class PsiSectionBuilder;

// At most five packets of rebuilt section fit the builder's 1024-byte output area.
constexpr size_t kMaxPacketsPerSection = 5;
constexpr size_t kPacketPayload = 184;
constexpr size_t kMaxSerializedSection = kMaxPacketsPerSection * kPacketPayload;

class BaseDescriptor {
 public:
  BaseDescriptor(const uint8_t* data, size_t size) : Data(data, data + size), Length(data[1]), Tag(data[0]), Size(static_cast<int>(size)) {}
  std::vector<uint8_t> Data;  // tag, length and body
  uint8_t Length;
  uint8_t Tag;
  int Size;
};

class ProgramStream {
 public:
  ProgramStream(const uint8_t* entry, size_t length)
      : Entry(entry, entry + length),
        PID(static_cast<uint16_t>(((entry[1] & 0x1F) << 8) | entry[2])),
        StreamType(entry[0]),
        EntryLength(length) {}
  bool HasDescriptor(uint8_t tag) const;
  std::vector<uint8_t> Entry;  // stream type, PID, ES info length and descriptors
  uint16_t PID;
  uint8_t StreamType;
  size_t EntryLength;  // 5 + ES info length
};

class BaseSection {
 public:
  template <class Section>
  static std::unique_ptr<Section> Create(PsiSectionBuilder& owner, size_t length, const uint8_t* data) {
    auto section = std::unique_ptr<Section>(new Section(owner));
    section->Init();
    section->Parse(data, length);
    return section;
  }
  virtual ~BaseSection() = default;

  int Serialize();
  // Lays the section out as packets in `output` (1024 bytes); the packet count or a negative status.
  int Packetize(uint8_t* output, bool rebuild);

  bool Valid = false;
  uint16_t SectionLength = 0;
  uint8_t SyntaxIndicator = 0;
  uint8_t Version = 255;
  uint16_t TableIdExtension = 0;
  PsiSectionBuilder& Owner;
  uint8_t TableID = 0;
  int OutputPID = 0;
  uint8_t SectionBuffer[kSectionBufferSize] = {};
  int BodyLength = 0;
  int TotalLength = 0;

 protected:
  explicit BaseSection(PsiSectionBuilder& owner) : Owner(owner) {}
  virtual void Parse(const uint8_t* data, size_t length);
  virtual void Init();
  virtual int WriteBody(BitStream& writer);
  virtual uint8_t& OwnerContinuity() = 0;
};

class ProgramAssociationSection : public BaseSection {
  friend class BaseSection;

 protected:
  explicit ProgramAssociationSection(PsiSectionBuilder& owner) : BaseSection(owner) {}
  void Parse(const uint8_t* data, size_t length) override;
  void Init() override;
  int WriteBody(BitStream& writer) override;
  uint8_t& OwnerContinuity() override;
};

class ProgramMapSection : public BaseSection {
  friend class BaseSection;

 public:
  std::vector<BaseDescriptor> Descriptors;  // program information
  uint16_t PcrPID = 0;
  std::vector<ProgramStream> Streams;

 protected:
  explicit ProgramMapSection(PsiSectionBuilder& owner) : BaseSection(owner) {}
  void Parse(const uint8_t* data, size_t length) override;
  void Init() override;
  int WriteBody(BitStream& writer) override;
  uint8_t& OwnerContinuity() override;
};

}  // namespace relaycast
