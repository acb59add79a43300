#include "dudovu_z_orovorad/src/spirv.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace dudovu_z_orovorad {

namespace {

constexpr size_t kHeaderWords = 5;

// The SPIR-V opcodes and operand kinds that the rewrites read.
enum : uint32_t {
  kOpSourceContinued = 2,
  kOpSource = 3,
  kOpSourceExtension = 4,
  kOpName = 5,
  kOpString = 7,
  kOpExtension = 10,
  kOpExtInstImport = 11,
  kOpMemoryModel = 14,
  kOpEntryPoint = 15,
  kOpExecutionMode = 16,
  kOpCapability = 17,
  kOpTypeImage = 25,
  kOpTypeSampler = 26,
  kOpTypePointer = 32,
  kOpVariable = 59,
  kOpDecorate = 71,
  kOpExecutionModeId = 331,
  kDecorationBinding = 33,
  kDecorationDescriptorSet = 34,
  kStorageClassPushConstant = 9,
};

bool Preamble(uint32_t opcode) {
  return opcode == kOpCapability || opcode == kOpExtension || opcode == kOpExtInstImport ||
         opcode == kOpMemoryModel || opcode == kOpEntryPoint || opcode == kOpExecutionMode ||
         opcode == kOpExecutionModeId;
}

bool SourceInstruction(uint32_t opcode) {
  return opcode == kOpString || opcode == kOpSourceExtension || opcode == kOpSource ||
         opcode == kOpSourceContinued;
}

// Calls `visit(index, opcode, word count)` for each whole instruction; false when it met one
// whose word count is 0 or that runs past the end.
template <typename Visit>
bool Walk(const uint32_t* words, size_t count, Visit&& visit) {
  size_t at = kHeaderWords;
  while (at < count) {
    const uint32_t length = words[at] >> 16;
    if (length == 0 || length > count - at) return false;
    visit(at, words[at] & 0xFFFF, length);
    at += length;
  }
  return true;
}

struct Binding {
  std::optional<uint32_t> set;
  std::optional<uint32_t> binding;
};

void NoteDecoration(const uint32_t* instruction, std::unordered_map<uint32_t, Binding>& bindings) {
  if (instruction[2] == kDecorationDescriptorSet) bindings[instruction[1]].set = instruction[3];
  if (instruction[2] == kDecorationBinding) bindings[instruction[1]].binding = instruction[3];
}

}  // namespace

void SpirvModule::AppendInstruction(std::vector<uint32_t>& words, uint32_t opcode,
                                    const std::vector<uint32_t>& operands) {
  words.push_back((uint32_t(operands.size() + 1) << 16) | opcode);
  words.insert(words.end(), operands.begin(), operands.end());
}

void SpirvModule::AppendName(std::vector<uint32_t>& words, uint32_t id, std::string_view name) {
  std::vector<uint32_t> operands{id};
  operands.resize(1 + name.size() / 4 + 1, 0);
  for (size_t i = 0; i < name.size(); ++i) {
    operands[1 + i / 4] |= uint32_t(static_cast<uint8_t>(name[i])) << (8 * (i % 4));
  }
  AppendInstruction(words, kOpName, operands);
}

std::vector<uint32_t> SpirvModule::Parse(const uint32_t* words, size_t count,
                                         const std::vector<ResourceName>& names) {
  std::vector<uint32_t> copy(words, words + count);
  if (count <= 4) return copy;
  std::optional<size_t> insertion;
  size_t names_at = 0;  // after the source instructions, where debug names may stand
  bool has_source = false;
  std::unordered_map<uint32_t, uint32_t> pointee;
  std::unordered_map<uint32_t, Binding> bindings;
  struct Variable {
    uint32_t id, type, storage;
  };
  std::vector<Variable> variables;
  Walk(words, count, [&](size_t at, uint32_t opcode, uint32_t length) {
    const uint32_t* in = words + at;
    if (!insertion && !Preamble(opcode)) insertion = at;
    if (opcode == kOpSource) has_source = true;
    if (insertion && SourceInstruction(opcode)) names_at = at + length;
    if (opcode == kOpTypePointer && length >= 4) pointee[in[1]] = in[3];
    if (opcode == kOpDecorate && length >= 4) NoteDecoration(in, bindings);
    if (opcode == kOpVariable && length >= 4) variables.push_back({in[2], in[1], in[3]});
  });
  // A bad instruction ends the walk: what was found before it is used.
  const size_t source_at = insertion.value_or(count);
  names_at = std::max(names_at, source_at);

  std::vector<uint32_t> source_block;
  if (!has_source) AppendInstruction(source_block, kOpSource, {0, 0});
  std::vector<uint32_t> name_block;
  for (const ResourceName& request : names) {
    for (const Variable& variable : variables) {
      bool match = false;
      if (request.push_constant) {
        match = variable.storage == kStorageClassPushConstant;
      } else {
        const auto found = bindings.find(variable.id);
        match = found != bindings.end() && found->second.set == request.descriptor_set &&
                found->second.binding == request.binding;
      }
      if (!match) continue;
      AppendName(name_block, variable.id, request.name);
      const auto type = pointee.find(variable.type);
      if (type != pointee.end()) AppendName(name_block, type->second, request.name);
    }
  }
  // The new OpSource joins the preamble's end; the names go after every source instruction, as
  // the module layout wants debug names after them.
  std::vector<uint32_t> out(copy.begin(), copy.begin() + source_at);
  out.insert(out.end(), source_block.begin(), source_block.end());
  out.insert(out.end(), copy.begin() + source_at, copy.begin() + names_at);
  out.insert(out.end(), name_block.begin(), name_block.end());
  out.insert(out.end(), copy.begin() + names_at, copy.end());
  return out;
}

bool SpirvModule::Rebind(std::vector<uint32_t>& words, uint32_t descriptor_set,
                         std::string_view prefix, uint32_t max_textures, uint32_t max_samplers) {
  if (words.size() < kHeaderWords) return false;
  std::unordered_map<uint32_t, size_t> name_of;  // id -> index of its (last) OpName
  std::optional<size_t> first_name;
  std::unordered_map<uint32_t, Binding> bindings;
  std::unordered_map<uint32_t, uint32_t> pointee;
  std::unordered_set<uint32_t> images, samplers;
  std::vector<std::pair<uint32_t, uint32_t>> variables;  // id, type
  const bool whole =
      Walk(words.data(), words.size(), [&](size_t at, uint32_t opcode, uint32_t length) {
        const uint32_t* in = words.data() + at;
        if (opcode == kOpName && length >= 3) {
          name_of[in[1]] = at;
          if (!first_name) first_name = at;
        }
        if (opcode == kOpDecorate && length >= 4) NoteDecoration(in, bindings);
        if (opcode == kOpTypePointer && length >= 4) pointee[in[1]] = in[3];
        if (opcode == kOpTypeImage && length >= 2) images.insert(in[1]);
        if (opcode == kOpTypeSampler && length >= 2) samplers.insert(in[1]);
        if (opcode == kOpVariable && length >= 4) variables.emplace_back(in[2], in[1]);
      });
  if (!whole) return false;

  struct Kept {
    uint32_t id, binding;
    bool image;
  };
  std::vector<Kept> kept;
  uint32_t textures = 0, sampler_count = 0;
  for (const auto& [id, type] : variables) {
    const auto found = bindings.find(id);
    const auto points = pointee.find(type);
    if (found == bindings.end() || !found->second.set || !found->second.binding ||
        points == pointee.end() || *found->second.set != descriptor_set) {
      continue;
    }
    const bool image = images.count(points->second) != 0;
    if (!image && !samplers.count(points->second)) return false;
    kept.push_back({id, *found->second.binding, image});
    ++(image ? textures : sampler_count);
  }
  if (textures > max_textures || sampler_count > max_samplers) return false;
  for (const Kept& k : kept) {
    if (k.image ? k.binding >= textures
                : (k.binding < textures || k.binding >= textures + sampler_count)) {
      return false;
    }
  }
  if (!first_name) return false;

  std::unordered_map<size_t, std::vector<uint32_t>> replaced;  // OpName index -> new OpName
  std::vector<uint32_t> block;
  for (const Kept& k : kept) {
    const std::string name = std::string(prefix) + (k.image ? "t" : "s") +
                             std::to_string(k.image ? k.binding : k.binding - textures);
    const auto named = name_of.find(k.id);
    if (named != name_of.end()) {
      std::vector<uint32_t> instruction;
      AppendName(instruction, k.id, name);
      replaced[named->second] = std::move(instruction);
    } else {
      AppendName(block, k.id, name);
    }
  }
  std::vector<uint32_t> out(words.begin(), words.begin() + kHeaderWords);
  Walk(words.data(), words.size(), [&](size_t at, uint32_t, uint32_t length) {
    if (at == *first_name) out.insert(out.end(), block.begin(), block.end());
    const auto replacement = replaced.find(at);
    if (replacement != replaced.end()) {
      out.insert(out.end(), replacement->second.begin(), replacement->second.end());
    } else {
      out.insert(out.end(), words.begin() + at, words.begin() + at + length);
    }
  });
  words = std::move(out);
  return true;
}

}  // namespace dudovu_z_orovorad
