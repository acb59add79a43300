/*
 * Turns a SPIR-V module into a description of what it expects from the outside: stage, vertex
 * input locations, push constants and descriptor resources. The work takes two passes. The first
 * walks the instruction stream once and files names, decorations, types and constants by result
 * id, setting variables aside; the second resolves each variable through those tables. Failures
 * are reported through the result's error text, and the ok flag is set only when both passes reach
 * their end, so a caller has to check it before using the rest.
 */
#include "platform/gfx/spirv_reflect.h"

#include <algorithm>
#include <unordered_map>

namespace gfx::spirv {
namespace {

// Opcode numbers as SPIR-V encodes them in the low 16 bits of an instruction's first word. Opcodes
// not listed here are stepped over by the walk.
enum : uint32_t {
  kOpName = 5,
  kOpMemberName = 6,
  kOpEntryPoint = 15,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeMatrix = 24,
  kOpTypeImage = 25,
  kOpTypeSampler = 26,
  kOpTypeSampledImage = 27,
  kOpTypeArray = 28,
  kOpTypeRuntimeArray = 29,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstant = 43,
  kOpVariable = 59,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
};

enum : uint32_t {
  kDecorationBlock = 2,
  kDecorationBufferBlock = 3,
  kDecorationArrayStride = 6,
  kDecorationMatrixStride = 7,
  kDecorationBuiltIn = 11,
  kDecorationNonWritable = 24,
  kDecorationLocation = 30,
  kDecorationBinding = 33,
  kDecorationDescriptorSet = 34,
  kDecorationOffset = 35,
};

enum : uint32_t {
  kStorageUniformConstant = 0,
  kStorageInput = 1,
  kStorageUniform = 2,
  kStoragePushConstant = 9,
  kStorageStorageBuffer = 12,
};

struct Type {
  uint32_t opcode = 0;
  std::vector<uint32_t> operands;  // words after the result id
};

// Layout of one struct member. The matrix stride is kept here because SPIR-V decorates the member
// holding a matrix, not the matrix type, so SizeOf has to be handed it from outside.
struct Member {
  uint32_t offset = 0;
  uint32_t matrix_stride = 0;
  bool non_writable = false;
};

// Everything decorated onto one id, whether a variable or a type. Zero is a valid location, so ~0u
// marks a missing one. Set and binding are also valid at zero, so their absence shows in set_word
// and binding_word instead: these are indices into the module, and index 0 is the magic number,
// never a literal.
struct Decorations {
  bool block = false, buffer_block = false, non_writable = false, builtin = false;
  uint32_t array_stride = 0;
  uint32_t location = ~0u;
  uint32_t set = 0, binding = 0;
  size_t set_word = 0, binding_word = 0;
  std::vector<Member> members;
};

// Unpacks a nul-terminated literal stored four characters to a word, lowest byte first: 0x6E69616D
// yields "main", and the nul then sits in the next word. Without a nul, reading stops at end,
// which keeps it inside the instruction.
std::string ReadString(const std::vector<uint32_t>& words, size_t first, size_t end) {
  std::string text;
  for (size_t i = first; i < end; ++i) {
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
      if (c == 0) return text;
      text.push_back(c);
    }
  }
  return text;
}

// Holds the tables of one module. The words are kept by reference, so the vector must outlive the
// object; Reflect builds a fresh one per call, so no ids carry over between modules.
class Reflector {
 public:
  explicit Reflector(const std::vector<uint32_t>& words) : words_(words) {}

  Reflection Run(const std::string& entry_point) {
    Reflection out;
    // The header is five words long, which is also why the walk starts at word 5. A module in the
    // opposite byte order fails the magic test too.
    if (words_.size() < 5 || words_[0] != 0x07230203u) {
      out.error = "not a SPIR-V module (bad magic or too short)";
      return out;
    }
    struct Variable {
      uint32_t id, type, storage;
    };
    std::vector<Variable> variables;
    std::vector<uint32_t> interface_ids;
    bool entry_found = false;
    for (size_t at = 5; at < words_.size();) {
      const uint32_t count = words_[at] >> 16;
      const uint32_t opcode = words_[at] & 0xFFFF;
      // A zero length would keep the loop on the same word forever, and a length past the end
      // would let the cases below read outside the vector. The cases then only check that count
      // covers the operands they use.
      if (count == 0 || at + count > words_.size()) {
        out.error = "truncated instruction at word " + std::to_string(at);
        return out;
      }
      const size_t end = at + count;
      switch (opcode) {
        case kOpName:
          if (count >= 3) names_[words_[at + 1]] = ReadString(words_, at + 2, end);
          break;
        case kOpEntryPoint: {
          if (count < 4) break;
          const uint32_t model = words_[at + 1];
          const std::string name = ReadString(words_, at + 3, end);
          if (name != entry_point) break;
          entry_found = true;
          // Any other execution model leaves the stage unknown, yet the entry point still counts
          // as found.
          out.stage = model == 0   ? SHADER_TYPE_VERTEX
                      : model == 4 ? SHADER_TYPE_PIXEL
                      : model == 5 ? SHADER_TYPE_COMPUTE
                      : model == 3 ? SHADER_TYPE_GEOMETRY
                                   : SHADER_TYPE_UNKNOWN;
          // Interface ids follow the name's words.
          size_t name_words = name.size() / 4 + 1;
          // The terminating nul always takes space, so a name whose length is a multiple of four
          // needs one more word: "main" takes 4 / 4 + 1 = 2 words, "abc" takes 3 / 4 + 1 = 1.
          for (size_t i = at + 3 + name_words; i < end; ++i) interface_ids.push_back(words_[i]);
          break;
        }
        case kOpDecorate: {
          if (count < 3) break;
          Decorations& d = decorations_[words_[at + 1]];
          const uint32_t decoration = words_[at + 2];
          const uint32_t literal = count > 3 ? words_[at + 3] : 0;
          if (decoration == kDecorationBlock) d.block = true;
          if (decoration == kDecorationBufferBlock) d.buffer_block = true;
          if (decoration == kDecorationNonWritable) d.non_writable = true;
          if (decoration == kDecorationBuiltIn) d.builtin = true;
          if (decoration == kDecorationArrayStride) d.array_stride = literal;
          if (decoration == kDecorationLocation) d.location = literal;
          if (decoration == kDecorationDescriptorSet && count > 3) {
            d.set = literal;
            d.set_word = at + 3;
          }
          if (decoration == kDecorationBinding && count > 3) {
            d.binding = literal;
            d.binding_word = at + 3;
          }
          break;
        }
        case kOpMemberDecorate: {
          if (count < 4) break;
          Decorations& d = decorations_[words_[at + 1]];
          const uint32_t member = words_[at + 2];
          // The member index comes straight from the module and sizes the vector below, so this
          // bounds how much a malformed index can allocate.
          if (member > 4096) break;
          if (d.members.size() <= member) d.members.resize(member + 1);
          const uint32_t decoration = words_[at + 3];
          const uint32_t literal = count > 4 ? words_[at + 4] : 0;
          if (decoration == kDecorationOffset) d.members[member].offset = literal;
          if (decoration == kDecorationMatrixStride) d.members[member].matrix_stride = literal;
          if (decoration == kDecorationNonWritable) d.members[member].non_writable = true;
          break;
        }
        case kOpTypeInt:
        case kOpTypeFloat:
        case kOpTypeVector:
        case kOpTypeMatrix:
        case kOpTypeImage:
        case kOpTypeSampler:
        case kOpTypeSampledImage:
        case kOpTypeArray:
        case kOpTypeRuntimeArray:
        case kOpTypeStruct:
          if (count >= 2) {
            Type& t = types_[words_[at + 1]];
            t.opcode = opcode;
            // With the result id dropped, operand 0 is the element type of vectors, matrices and
            // arrays, while operand 1 is their count; for an array that count is the id of a
            // constant, not a number.
            t.operands.assign(words_.begin() + at + 2, words_.begin() + end);
          }
          break;
        case kOpTypePointer:
          if (count >= 4) {
            Type& t = types_[words_[at + 1]];
            t.opcode = opcode;
            t.operands.assign(words_.begin() + at + 2, words_.begin() + end);
          }
          break;
        case kOpConstant:
          // The result id is the second operand, after the type. Only the first literal word is
          // kept, which is all a 32-bit array length needs.
          if (count >= 4) constants_[words_[at + 2]] = words_[at + 3];
          break;
        case kOpVariable:
          if (count >= 4) variables.push_back({words_[at + 2], words_[at + 1], words_[at + 3]});
          break;
        default:
          break;
      }
      at = end;
    }
    if (!entry_found) {
      out.error = "no entry point \"" + entry_point + "\"";
      return out;
    }

    // Variables wait until the walk is over because their handling depends on the stage, the
    // interface list and the complete tables. Those declared inside functions are collected too
    // and drop out at the storage class test.
    for (const Variable& v : variables) {
      const Type* pointer = Find(v.type);
      if (!pointer || pointer->opcode != kOpTypePointer || pointer->operands.size() < 2) continue;
      // A variable's type is a pointer: operand 0 is the storage class, operand 1 the type it
      // points to.
      uint32_t type_id = pointer->operands[1];
      if (v.storage == kStorageInput) {
        if (out.stage != SHADER_TYPE_VERTEX) continue;
        if (std::find(interface_ids.begin(), interface_ids.end(), v.id) == interface_ids.end()) {
          continue;
        }
        const Decorations& d = decorations_[v.id];
        // Built-ins such as the vertex index are not fed from vertex buffers. Locations come out
        // in declaration order, not sorted.
        if (!d.builtin && d.location != ~0u) out.input_locations.push_back(d.location);
        continue;
      }
      if (v.storage == kStoragePushConstant) {
        out.has_push_constants = true;
        out.push_constant_name = BlockName(v.id, type_id);
        out.push_constant_size = SizeOf(type_id, 0);
        continue;
      }
      if (v.storage != kStorageUniformConstant && v.storage != kStorageUniform &&
          v.storage != kStorageStorageBuffer) {
        continue;
      }
      Resource r;
      r.array_size = 1;
      const Type* t = Find(type_id);
      // Peels off array dimensions to reach the resource type, multiplying lengths: [4][3] gives
      // 12. A runtime dimension sets the size to 0, and further multiplication keeps it there, so
      // 0 means unbounded. A length that is not a plain constant counts as 1.
      while (t && (t->opcode == kOpTypeArray || t->opcode == kOpTypeRuntimeArray)) {
        if (t->opcode == kOpTypeArray && t->operands.size() >= 2) {
          auto c = constants_.find(t->operands[1]);
          r.array_size *= c != constants_.end() ? c->second : 1;
        } else {
          r.array_size = 0;
        }
        type_id = t->operands.empty() ? 0 : t->operands[0];
        t = Find(type_id);
      }
      if (!t) continue;
      const Decorations& vd = decorations_[v.id];
      r.set = vd.set;
      r.binding = vd.binding;
      r.set_word = vd.set_word;
      r.binding_word = vd.binding_word;
      if (t->opcode == kOpTypeStruct) {
        // This lookup may insert an entry while vd is still in use; references into an
        // unordered_map survive a rehash, so vd stays valid. Another container might not allow
        // this.
        const Decorations& sd = decorations_[type_id];
        r.name = BlockName(v.id, type_id);
        // A Uniform block is a constant buffer, whereas BufferBlock in the same storage class is
        // the older way to declare a storage buffer and belongs in the other branch.
        if (v.storage == kStorageUniform && sd.block && !sd.buffer_block) {
          r.descriptor = Descriptor::kUniformBuffer;
          r.type = SHADER_RESOURCE_TYPE_CONSTANT_BUFFER;
          r.block_size = SizeOf(type_id, 0);
        } else {
          bool read_only = vd.non_writable || sd.non_writable;
          // A read-only buffer may be marked on the variable, the struct or each member
          // separately. The emptiness test matters because all_of is true for an empty range,
          // which would turn an undecorated struct into a read-only one.
          if (!read_only && !sd.members.empty()) {
            read_only = std::all_of(sd.members.begin(), sd.members.end(),
                                    [](const Member& m) { return m.non_writable; });
          }
          r.descriptor = Descriptor::kStorageBuffer;
          r.type = read_only ? SHADER_RESOURCE_TYPE_BUFFER_SRV : SHADER_RESOURCE_TYPE_BUFFER_UAV;
        }
      } else if (t->opcode == kOpTypeSampler) {
        r.name = names_[v.id];
        r.descriptor = Descriptor::kSampler;
        r.type = SHADER_RESOURCE_TYPE_SAMPLER;
      } else if (t->opcode == kOpTypeImage || t->opcode == kOpTypeSampledImage) {
        r.name = names_[v.id];
        const bool combined = t->opcode == kOpTypeSampledImage;
        // A combined type wraps the image type in its first operand, so both kinds are read
        // through the same image operands.
        const Type* image = combined && !t->operands.empty() ? Find(t->operands[0]) : t;
        if (!image || image->opcode != kOpTypeImage || image->operands.size() < 6) continue;
        r.image_dim = image->operands[1];
        r.image_arrayed = image->operands[3] != 0;
        r.image_multisampled = image->operands[4] != 0;
        const uint32_t sampled = image->operands[5];
        const Type* component = Find(image->operands[0]);
        // Operand 1 of an integer type is its signedness. Float images keep the default kind.
        if (component && component->opcode == kOpTypeInt && component->operands.size() >= 2) {
          r.sampled_kind = component->operands[1] ? SampledKind::kSint : SampledKind::kUint;
        }
        // Texel buffers are images with this dimension. They are tested before the combined case
        // below, so one reached through a sampled-image type is still a texel buffer.
        const bool buffer = r.image_dim == 5;
        if (sampled == 2) {
          r.descriptor = buffer ? Descriptor::kStorageTexelBuffer : Descriptor::kStorageImage;
          r.type = buffer ? SHADER_RESOURCE_TYPE_BUFFER_UAV : SHADER_RESOURCE_TYPE_TEXTURE_UAV;
        } else if (buffer) {
          r.descriptor = Descriptor::kUniformTexelBuffer;
          r.type = SHADER_RESOURCE_TYPE_BUFFER_SRV;
        } else {
          r.descriptor = combined ? Descriptor::kCombinedImageSampler : Descriptor::kSampledImage;
          r.type = SHADER_RESOURCE_TYPE_TEXTURE_SRV;
        }
      } else {
        continue;
      }
      // Resources gathered before this point stay in the result, but ok is not set.
      if (r.binding_word == 0 || r.set_word == 0) {
        out.error = "resource \"" + r.name + "\" has no descriptor set or binding";
        return out;
      }
      if (r.name.empty()) r.name = "resource_" + std::to_string(v.id);
      out.resources.push_back(std::move(r));
    }
    out.ok = true;
    return out;
  }

 private:
  const Type* Find(uint32_t id) const {
    auto it = types_.find(id);
    return it == types_.end() ? nullptr : &it->second;
  }

  // Blocks are known by their type's name (the name the renderer binds them by), the
  // variable's name when the type has none.
  std::string BlockName(uint32_t variable, uint32_t type) {
    auto it = names_.find(type);
    if (it != names_.end() && !it->second.empty()) return it->second;
    // An unnamed variable gives an empty string here; for resources, Run later replaces it with
    // one built from the id, such as "resource_42".
    return names_[variable];
  }

  // Byte size of a type, found by recursion. Unknown ids and types without a fixed size, such as
  // runtime arrays, give 0. The matrix stride is passed through arrays so that an array of
  // matrices without its own stride is still measured with it.
  uint32_t SizeOf(uint32_t type_id, uint32_t matrix_stride) {
    const Type* t = Find(type_id);
    if (!t) return 0;
    switch (t->opcode) {
      case kOpTypeInt:
      case kOpTypeFloat:
        return t->operands.empty() ? 4 : t->operands[0] / 8;
      case kOpTypeVector:
        return t->operands.size() < 2 ? 0 : SizeOf(t->operands[0], 0) * t->operands[1];
      case kOpTypeMatrix:
        if (t->operands.size() < 2) return 0;
        return matrix_stride ? matrix_stride * t->operands[1]
                             : SizeOf(t->operands[0], 0) * t->operands[1];
      case kOpTypeArray: {
        if (t->operands.size() < 2) return 0;
        auto c = constants_.find(t->operands[1]);
        const uint32_t length = c != constants_.end() ? c->second : 1;
        // The declared stride includes padding between elements: four floats with a stride of 16
        // take 64 bytes, not 16.
        const uint32_t stride = decorations_[type_id].array_stride;
        return length * (stride ? stride : SizeOf(t->operands[0], matrix_stride));
      }
      case kOpTypeStruct: {
        uint32_t size = 0;
        const Decorations& d = decorations_[type_id];
        for (size_t i = 0; i < t->operands.size(); ++i) {
          const Member m = i < d.members.size() ? d.members[i] : Member{};
          // The size is the furthest end of any member, so declaration order does not matter and
          // no tail padding is added. A 4x4 float matrix at offset 0 with stride 16 ends at 64, a
          // three-float vector at offset 64 ends at 76, and the result is 76.
          size = std::max(size, m.offset + SizeOf(t->operands[i], m.matrix_stride));
        }
        return size;
      }
      default:
        return 0;
    }
  }

  const std::vector<uint32_t>& words_;
  std::unordered_map<uint32_t, std::string> names_;
  std::unordered_map<uint32_t, Type> types_;
  std::unordered_map<uint32_t, Decorations> decorations_;
  std::unordered_map<uint32_t, uint32_t> constants_;
};

}  // namespace

Reflection Reflect(const std::vector<uint32_t>& words, const std::string& entry_point) {
  return Reflector(words).Run(entry_point);
}

}  // namespace gfx::spirv
