/*
 * Rewrites SPIR-V modules as plain streams of words. Each rewrite walks the instructions to
 * collect ids, types and decorations, checks what it found, and then writes a new stream from
 * copied and added instructions. Parse works with whatever it could read, whereas Rebind and
 * MakeMotionVertexShader refuse a module that lacks the shape they need and give back false or an
 * empty vector. Nothing is kept between calls, so several translation threads can use the
 * functions at once.
 */
#include "dudovu_z_orovorad/src/spirv.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace dudovu_z_orovorad {

namespace {

// A module starts with the magic number, version, generator, id bound and a reserved word; the
// code below uses word 1 (version) and word 3 (bound).
constexpr size_t kHeaderWords = 5;

// The SPIR-V opcodes and operand kinds that the rewrites read.
enum : uint32_t {
  kOpSourceContinued = 2,
  kOpSource = 3,
  kOpSourceExtension = 4,
  kOpName = 5,
  kOpMemberName = 6,
  kOpString = 7,
  kOpExtension = 10,
  kOpExtInstImport = 11,
  kOpMemoryModel = 14,
  kOpEntryPoint = 15,
  kOpExecutionMode = 16,
  kOpCapability = 17,
  kOpTypeVoid = 19,
  kOpTypeBool = 20,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeImage = 25,
  kOpTypeSampler = 26,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstantTrue = 41,
  kOpConstantFalse = 42,
  kOpConstant = 43,
  kOpFunction = 54,
  kOpFunctionEnd = 56,
  kOpFunctionCall = 57,
  kOpVariable = 59,
  kOpLoad = 61,
  kOpStore = 62,
  kOpAccessChain = 65,
  kOpInBoundsAccessChain = 66,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
  kOpDecorationGroup = 73,
  kOpGroupDecorate = 74,
  kOpGroupMemberDecorate = 75,
  kOpSelect = 169,
  kOpLabel = 248,
  kOpReturn = 253,
  kOpModuleProcessed = 330,
  kOpExecutionModeId = 331,
  kOpDecorateId = 332,
  kOpDecorateString = 5632,
  kOpMemberDecorateString = 5633,
  kDecorationBlock = 2,
  kDecorationBuiltIn = 11,
  kDecorationLocation = 30,
  kDecorationBinding = 33,
  kDecorationDescriptorSet = 34,
  kDecorationOffset = 35,
  kBuiltInPosition = 0,
  kStorageClassUniform = 2,
  kStorageClassOutput = 3,
  kStorageClassPrivate = 6,
  kStorageClassPushConstant = 9,
};

// The module layout puts these before everything else, so the first instruction that is not one of
// them marks where debug instructions may begin.
bool Preamble(uint32_t opcode) {
  return opcode == kOpCapability || opcode == kOpExtension || opcode == kOpExtInstImport ||
         opcode == kOpMemoryModel || opcode == kOpEntryPoint || opcode == kOpExecutionMode ||
         opcode == kOpExecutionModeId;
}

// Debug names have to follow these, so Parse moves its insertion point for names past the last
// one.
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
    // The high half of the first word is the instruction's length, itself included, and the low
    // half its opcode: 0x00030003 is an OpSource of three words. A length of 0 would never
    // advance. What was visited before a bad instruction has already reached `visit`, so callers
    // that need the whole module must check the result.
    const uint32_t length = words[at] >> 16;
    if (length == 0 || length > count - at) return false;
    visit(at, words[at] & 0xFFFF, length);
    at += length;
  }
  return true;
}

// The two numbers come from separate decorations in either order, and 0 is a valid value for both,
// hence the optionals.
struct Binding {
  std::optional<uint32_t> set;
  std::optional<uint32_t> binding;
};

// Reads word 3, so the caller must have checked that the instruction has at least four words.
void NoteDecoration(const uint32_t* instruction, std::unordered_map<uint32_t, Binding>& bindings) {
  if (instruction[2] == kDecorationDescriptorSet) bindings[instruction[1]].set = instruction[3];
  if (instruction[2] == kDecorationBinding) bindings[instruction[1]].binding = instruction[3];
}

}  // namespace

void SpirvModule::AppendInstruction(std::vector<uint32_t>& words, uint32_t opcode,
                                    const std::vector<uint32_t>& operands) {
  // The length counts the opcode word too: two operands for OpSource give 0x00030003. It has 16
  // bits, so at most 65534 operands fit.
  words.push_back((uint32_t(operands.size() + 1) << 16) | opcode);
  words.insert(words.end(), operands.begin(), operands.end());
}

void SpirvModule::AppendName(std::vector<uint32_t>& words, uint32_t id, std::string_view name) {
  std::vector<uint32_t> operands{id};
  // SPIR-V strings need a closing zero byte, hence the extra word: "main" takes two words, the
  // second all zero, while "abc" fits in one with its zero.
  operands.resize(1 + name.size() / 4 + 1, 0);
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast to an unsigned byte keeps a character of 0x80 or more from spreading its sign bits
    // over the rest of the word.
    operands[1 + i / 4] |= uint32_t(static_cast<uint8_t>(name[i])) << (8 * (i % 4));
  }
  AppendInstruction(words, kOpName, operands);
}

// Returns a copy of the module with an OpSource added when it had none, and with debug names for
// the variables that the requests in `names` match. Input of four words or fewer comes back
// unchanged.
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
    // Set once, at the first instruction past the preamble.
    if (!insertion && !Preamble(opcode)) insertion = at;
    if (opcode == kOpSource) has_source = true;
    if (insertion && SourceInstruction(opcode)) names_at = at + length;
    if (opcode == kOpTypePointer && length >= 4) pointee[in[1]] = in[3];
    if (opcode == kOpDecorate && length >= 4) NoteDecoration(in, bindings);
    // OpVariable holds its type before its id, so the order is swapped here to match the struct.
    if (opcode == kOpVariable && length >= 4) variables.push_back({in[2], in[1], in[3]});
  });
  // A bad instruction ends the walk: what was found before it is used.
  const size_t source_at = insertion.value_or(count);
  // Still 0 when there was no source instruction; raising it to `source_at` keeps the slices
  // copied below from running backwards.
  names_at = std::max(names_at, source_at);

  std::vector<uint32_t> source_block;
  // Language 0 (unknown) and version 0.
  if (!has_source) AppendInstruction(source_block, kOpSource, {0, 0});
  std::vector<uint32_t> name_block;
  for (const ResourceName& request : names) {
    for (const Variable& variable : variables) {
      bool match = false;
      // A push-constant request matches by storage class alone, since such variables carry no set
      // or binding. Other requests need both numbers to match; a missing decoration is an empty
      // optional, which equals no number.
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
      // The type behind the variable gets the same name, because reflection libraries may report a
      // buffer by its block type and not by its variable.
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

// Changes debug names, not the set and binding numbers. In the chosen set the textures must hold
// the first bindings and the samplers those right after: with three textures and two samplers,
// bindings 0 to 2 become t0 to t2, and 3 and 4 become s0 and s1, each after the prefix. On false
// the words are unchanged, since they are replaced in the last step.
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
          // The value is a word index, not an id, so that the second walk can recognise the
          // instruction to replace.
          name_of[in[1]] = at;
          if (!first_name) first_name = at;
        }
        if (opcode == kOpDecorate && length >= 4) NoteDecoration(in, bindings);
        if (opcode == kOpTypePointer && length >= 4) pointee[in[1]] = in[3];
        // Plain image and sampler types are collected here. Arrays and combined image samplers end
        // up in neither set, so a variable of such a type in the chosen set makes the function
        // refuse.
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
    // Variables without a set or binding, such as stage inputs and outputs, and those of other
    // sets are passed over.
    if (found == bindings.end() || !found->second.set || !found->second.binding ||
        points == pointee.end() || *found->second.set != descriptor_set) {
      continue;
    }
    const bool image = images.count(points->second) != 0;
    // Anything else in this set, for example a buffer, would break the textures-then-samplers
    // numbering.
    if (!image && !samplers.count(points->second)) return false;
    kept.push_back({id, *found->second.binding, image});
    ++(image ? textures : sampler_count);
  }
  if (textures > max_textures || sampler_count > max_samplers) return false;
  for (const Kept& k : kept) {
    // Needs the final counts, so it runs after the loop above. With three textures and two
    // samplers, an image at binding 3 or a sampler at binding 5 is refused.
    if (k.image ? k.binding >= textures
                : (k.binding < textures || k.binding >= textures + sampler_count)) {
      return false;
    }
  }
  // Without an OpName there is no known place where new names may go.
  if (!first_name) return false;

  std::unordered_map<size_t, std::vector<uint32_t>> replaced;  // OpName index -> new OpName
  std::vector<uint32_t> block;
  for (const Kept& k : kept) {
    const std::string name = std::string(prefix) + (k.image ? "t" : "s") +
                             std::to_string(k.image ? k.binding : k.binding - textures);
    const auto named = name_of.find(k.id);
    // A variable that already has a name gets it replaced on the spot; unnamed ones are gathered
    // and put in front of the module's first OpName, where names are allowed.
    if (named != name_of.end()) {
      std::vector<uint32_t> instruction;
      AppendName(instruction, k.id, name);
      replaced[named->second] = std::move(instruction);
    } else {
      AppendName(block, k.id, name);
    }
  }
  std::vector<uint32_t> out(words.begin(), words.begin() + kHeaderWords);
  // The result needs no check, as the same words passed the first walk.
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

namespace {

// The literal string of an instruction starting at word `at` (up to its first zero byte).
std::string LiteralString(const uint32_t* in, size_t at, size_t length) {
  // Reads the lowest byte of a word first, the reverse of AppendName. `length` ends the text when
  // no zero byte comes, so it cannot run on into the next instruction.
  std::string text;
  for (size_t i = at; i < length; ++i) {
    for (int k = 0; k < 4; ++k) {
      const char c = static_cast<char>((in[i] >> (8 * k)) & 0xFF);
      if (c == '\0') return text;
      text.push_back(c);
    }
  }
  return text;
}

// Sorts an instruction into the debug section, which comes before the annotations in the module
// layout.
bool DebugInstruction(uint32_t opcode) {
  return opcode == kOpSourceContinued || opcode == kOpSource || opcode == kOpSourceExtension ||
         opcode == kOpName || opcode == kOpMemberName || opcode == kOpString;
}

// These must all come before the types and variables, so they get a section of their own.
bool Annotation(uint32_t opcode) {
  return opcode == kOpDecorate || opcode == kOpMemberDecorate || opcode == kOpDecorationGroup ||
         opcode == kOpGroupDecorate || opcode == kOpGroupMemberDecorate ||
         opcode == kOpDecorateId || opcode == kOpDecorateString ||
         opcode == kOpMemberDecorateString;
}

}  // namespace

// Adds a new entry point that calls the original one twice. During the first call a private switch
// is true and reads of the float constants come from a second uniform block; the position this
// gives goes to `previous_location`. The second call reads the normal block, and its position goes
// to `current_location`. An empty result means the module lacks something the rewrite needs.
std::vector<uint32_t> MakeMotionVertexShader(const uint32_t* words, size_t count,
                                             uint32_t previous_location,
                                             uint32_t current_location) {
  // Accepts SPIR-V 1.4 (0x10400) and later. The rewrite relies on two rules of that version: an
  // entry point lists all the global variables it uses, and OpSelect can choose between whole
  // vectors with a single bool.
  if (count < kHeaderWords || words[1] <= 0x103FF) return {};

  // Scan.
  std::optional<uint32_t> float_constants, entry, void_type, bool_type, int_type, float_type,
      vec4_type, per_vertex, position_member;
  std::unordered_map<uint32_t, uint32_t> function_types;  // function -> its type
  std::unordered_map<uint32_t, std::vector<uint32_t>> struct_members;
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // storage, pointee
  std::vector<std::pair<uint32_t, uint32_t>> variables;                  // id, pointer type
  std::unordered_map<uint32_t, uint32_t> sets, bindings, locations;
  const bool whole = Walk(words, count, [&](size_t at, uint32_t opcode, uint32_t length) {
    const uint32_t* in = words + at;
    switch (opcode) {
      case kOpName:
        // The block is recognised by its debug name alone, so a module stripped of names gets no
        // variant.
        if (length >= 3 && LiteralString(in, 2, length) == "xe_uniform_float_constants") {
          float_constants = in[1];
        }
        break;
      case kOpEntryPoint:
        // Word 1 is the execution model and word 2 the id of the entry function.
        if (length >= 3) entry = in[2];
        break;
      case kOpFunction:
        if (length >= 5) function_types[in[2]] = in[4];
        break;
      case kOpTypeVoid:
        if (length >= 2) void_type = in[1];
        break;
      case kOpTypeBool:
        if (length >= 2) bool_type = in[1];
        break;
      case kOpTypeInt:
        // The first 32-bit integer type is enough, signed or not, as it just types the constant
        // that picks the position member.
        if (length >= 3 && in[2] == 32 && !int_type) int_type = in[1];
        break;
      case kOpTypeFloat:
        if (length >= 3 && in[2] == 32) float_type = in[1];
        break;
      case kOpTypeVector:
        // Types are declared before they are used, so `float_type` is already known when its
        // vectors come.
        if (length >= 4 && float_type && in[2] == *float_type && in[3] == 4) vec4_type = in[1];
        break;
      case kOpTypeStruct:
        if (length >= 2) struct_members[in[1]].assign(in + 2, in + length);
        break;
      case kOpTypePointer:
        if (length >= 4) pointers[in[1]] = {in[2], in[3]};
        break;
      case kOpVariable:
        if (length >= 4) variables.emplace_back(in[2], in[1]);
        break;
      case kOpDecorate:
        if (length >= 4) {
          if (in[2] == kDecorationDescriptorSet) sets[in[1]] = in[3];
          if (in[2] == kDecorationBinding) bindings[in[1]] = in[3];
          if (in[2] == kDecorationLocation) locations[in[1]] = in[3];
        }
        break;
      case kOpMemberDecorate:
        // Finds the position as a member of an output block. A shader that declares it as a
        // variable of its own leaves `per_vertex` empty and is refused below.
        if (length >= 5 && in[3] == kDecorationBuiltIn && in[4] == kBuiltInPosition) {
          per_vertex = in[1];
          position_member = in[2];
        }
        break;
      default:
        break;
    }
  });
  // The new code needs these types but does not declare them itself: SPIR-V forbids a second
  // declaration of void, bool, integer, float or vector types with the same operands.
  if (!whole || !float_constants || !entry || !void_type || !bool_type || !int_type || !vec4_type ||
      !per_vertex || !position_member) {
    return {};
  }
  const auto function_type = function_types.find(*entry);
  if (function_type == function_types.end()) return {};

  // Checks.
  uint32_t block_member_type = 0;
  std::optional<uint32_t> per_vertex_output;
  bool location_taken = false;
  bool float_constants_checked = false;
  for (const auto& [id, type] : variables) {
    const auto pointer = pointers.find(type);
    if (pointer == pointers.end()) continue;
    const auto [storage, pointee] = pointer->second;
    if (id == *float_constants) {
      const auto members = struct_members.find(pointee);
      // The second block reuses the member type of the first, so both have the same layout. That
      // is done for a uniform block with a single member, and other shapes are refused.
      if (storage != kStorageClassUniform || members == struct_members.end() ||
          members->second.size() != 1) {
        return {};
      }
      block_member_type = members->second[0];
      float_constants_checked = true;
    }
    if (storage == kStorageClassOutput) {
      if (pointee == *per_vertex) per_vertex_output = id;
      const auto location = locations.find(id);
      // Two outputs at the same location would clash, so a shader that already uses either
      // location is refused.
      if (location != locations.end() &&
          (location->second == previous_location || location->second == current_location)) {
        location_taken = true;
      }
    }
  }
  const auto float_set = sets.find(*float_constants);
  if (!float_constants_checked || float_set == sets.end() || !per_vertex_output || location_taken) {
    return {};
  }
  const uint32_t set = float_set->second;
  uint32_t binding = 0;
  bool any_binding = false;
  // Puts the new block in the constants' own set, one past the highest binding declared there:
  // bindings 0, 2 and 4 give 5.
  for (const auto& [id, id_set] : sets) {
    const auto b = bindings.find(id);
    if (id_set != set || b == bindings.end()) continue;
    binding = any_binding ? std::max(binding, b->second) : b->second;
    any_binding = true;
  }
  binding = any_binding ? binding + 1 : 0;

  // Word 3 is the id bound: all ids in the module are below it, so counting up from it cannot meet
  // one in use. With a bound of 100 the fixed new ids are 100 to 111, and `next` hands out 112 and
  // up.
  const uint32_t B = words[3];
  const uint32_t block_type = B, block_pointer = B + 1, previous_block = B + 2,
                 bool_pointer = B + 3, true_id = B + 4, false_id = B + 5, previous_switch = B + 6,
                 output_pointer = B + 7, motion_previous = B + 8, motion_current = B + 9,
                 member_index = B + 10, new_entry = B + 11;
  uint32_t next = B + 12;

  // Sort into sections, rewriting the functions as they come.
  std::vector<uint32_t> preamble, debug, processed, annotations, globals, functions;
  std::unordered_map<uint32_t, uint32_t> twins;  // access chain into the block -> its twin
  bool in_functions = false;
  // The callback cannot stop Walk, so after this is set it skips the instructions that remain.
  bool gave_up = false;
  Walk(words, count, [&](size_t at, uint32_t opcode, uint32_t length) {
    if (gave_up) return;
    const uint32_t* in = words + at;
    const auto copy_to = [&](std::vector<uint32_t>& out) {
      out.insert(out.end(), in, in + length);
    };
    if (opcode == kOpFunction) in_functions = true;
    if (Preamble(opcode)) {
      const size_t start = preamble.size();
      copy_to(preamble);
      if (opcode == kOpEntryPoint && length >= 3) {
        preamble[start + 2] = new_entry;
        // The interface has to name the four new variables, including the uniform block and the
        // private switch.
        for (uint32_t id : {previous_block, previous_switch, motion_previous, motion_current}) {
          preamble.push_back(id);
        }
        // The four added ids make the instruction longer, so its length is written again.
        preamble[start] = ((length + 4) << 16) | opcode;
      } else if ((opcode == kOpExecutionMode || opcode == kOpExecutionModeId) && length >= 2 &&
                 in[1] == *entry) {
        // Execution modes refer to the entry point by its function id, so they must follow it to
        // the new function.
        preamble[start + 1] = new_entry;
      }
    } else if (DebugInstruction(opcode)) {
      copy_to(debug);
    } else if (opcode == kOpModuleProcessed) {
      copy_to(processed);
    } else if (Annotation(opcode)) {
      copy_to(annotations);
    } else if (!in_functions) {
      copy_to(globals);
    } else if ((opcode == kOpAccessChain || opcode == kOpInBoundsAccessChain) && length >= 4 &&
               in[3] == *float_constants) {
      // The original chain stays, followed by a twin with the same type and indices but a new id
      // and the second block as its base. Both blocks share storage class and member type, so the
      // pointer type fits both.
      copy_to(functions);
      const size_t start = functions.size();
      copy_to(functions);
      functions[start + 2] = next;
      functions[start + 3] = previous_block;
      twins[in[2]] = next++;
    } else if (opcode == kOpLoad && length >= 4 && twins.count(in[3])) {
      // One load becomes four instructions. If it made id 50 and `next` is 200, then 200 is the
      // current value, 201 the twin's, 202 the switch, and 50 selects 201 when the switch is true,
      // else 200. As the select keeps the original id, later uses need no change.
      const uint32_t type = in[1], result = in[2];
      // Optional memory operands, such as an alignment, are repeated on both loads.
      std::vector<uint32_t> memory(in + 4, in + length);
      std::vector<uint32_t> operands{type, next, in[3]};
      operands.insert(operands.end(), memory.begin(), memory.end());
      SpirvModule::AppendInstruction(functions, kOpLoad, operands);
      operands = {type, next + 1, twins[in[3]]};
      operands.insert(operands.end(), memory.begin(), memory.end());
      SpirvModule::AppendInstruction(functions, kOpLoad, operands);
      SpirvModule::AppendInstruction(functions, kOpLoad, {*bool_type, next + 2, previous_switch});
      SpirvModule::AppendInstruction(functions, kOpSelect,
                                     {type, result, next + 2, next + 1, next});
      next += 3;
    } else {
      // Any other use of the block or of a chain into it, for example passing the pointer to a
      // function, could read constants past the switch, so the rewrite is dropped. Literals are
      // compared as well; one that happens to equal such an id costs the variant and nothing more.
      if (length >= 2) {
        for (uint32_t i = 1; i < length; ++i) {
          if (in[i] == *float_constants || twins.count(in[i])) {
            gave_up = true;
            return;
          }
        }
      }
      copy_to(functions);
    }
  });
  // With no twins nothing would read the second block, so no variant is made.
  if (gave_up || twins.empty()) return {};

  using M = SpirvModule;
  M::AppendName(debug, block_type, "XeFloatConstantsPrevious");
  M::AppendName(debug, previous_block, "xe_uniform_float_constants_previous");
  M::AppendName(debug, motion_previous, "xe_out_motion_previous");
  M::AppendName(debug, motion_current, "xe_out_motion_current");

  // A uniform block needs the Block decoration and an offset for its member. Decorations inside
  // the member type, such as an array stride, come along with the reused type.
  M::AppendInstruction(annotations, kOpDecorate, {block_type, kDecorationBlock});
  M::AppendInstruction(annotations, kOpMemberDecorate, {block_type, 0, kDecorationOffset, 0});
  M::AppendInstruction(annotations, kOpDecorate, {previous_block, kDecorationDescriptorSet, set});
  M::AppendInstruction(annotations, kOpDecorate, {previous_block, kDecorationBinding, binding});
  M::AppendInstruction(annotations, kOpDecorate,
                       {motion_previous, kDecorationLocation, previous_location});
  M::AppendInstruction(annotations, kOpDecorate,
                       {motion_current, kDecorationLocation, current_location});

  // Added after the module's own declarations, so the reused type ids are already defined here.
  // Unlike the basic types, a struct or pointer type may be declared again with the same operands.
  M::AppendInstruction(globals, kOpTypeStruct, {block_type, block_member_type});
  M::AppendInstruction(globals, kOpTypePointer, {block_pointer, kStorageClassUniform, block_type});
  M::AppendInstruction(globals, kOpVariable, {block_pointer, previous_block, kStorageClassUniform});
  M::AppendInstruction(globals, kOpTypePointer, {bool_pointer, kStorageClassPrivate, *bool_type});
  M::AppendInstruction(globals, kOpConstantTrue, {*bool_type, true_id});
  M::AppendInstruction(globals, kOpConstantFalse, {*bool_type, false_id});
  M::AppendInstruction(globals, kOpVariable,
                       {bool_pointer, previous_switch, kStorageClassPrivate, false_id});
  M::AppendInstruction(globals, kOpTypePointer, {output_pointer, kStorageClassOutput, *vec4_type});
  M::AppendInstruction(globals, kOpVariable,
                       {output_pointer, motion_previous, kStorageClassOutput});
  M::AppendInstruction(globals, kOpVariable, {output_pointer, motion_current, kStorageClassOutput});
  // An access chain into a struct takes its member index as a constant's id, not as a plain
  // number.
  M::AppendInstruction(globals, kOpConstant, {*int_type, member_index, *position_member});

  // The wrapper uses ids n to n + 5: the label, the two call results, the position pointer and the
  // two loaded positions.
  const uint32_t n = next;
  // The wrapper reuses the original entry's function type, as both return nothing and take no
  // parameters.
  M::AppendInstruction(functions, kOpFunction, {*void_type, new_entry, 0, function_type->second});
  M::AppendInstruction(functions, kOpLabel, {n});
  M::AppendInstruction(functions, kOpStore, {previous_switch, true_id});
  M::AppendInstruction(functions, kOpFunctionCall, {*void_type, n + 1, *entry});
  M::AppendInstruction(functions, kOpAccessChain,
                       {output_pointer, n + 3, *per_vertex_output, member_index});
  M::AppendInstruction(functions, kOpLoad, {*vec4_type, n + 4, n + 3});
  // The position must be saved before the second call, which writes over it.
  M::AppendInstruction(functions, kOpStore, {motion_previous, n + 4});
  M::AppendInstruction(functions, kOpStore, {previous_switch, false_id});
  // The normal run comes last, so what it writes to the shader's own outputs replaces the values
  // of the first run.
  M::AppendInstruction(functions, kOpFunctionCall, {*void_type, n + 2, *entry});
  // The pointer n + 3 is used again, but the value is loaded anew to get what the second call
  // wrote.
  M::AppendInstruction(functions, kOpLoad, {*vec4_type, n + 5, n + 3});
  M::AppendInstruction(functions, kOpStore, {motion_current, n + 5});
  M::AppendInstruction(functions, kOpReturn, {});
  M::AppendInstruction(functions, kOpFunctionEnd, {});

  std::vector<uint32_t> out(words, words + kHeaderWords);
  // The bound must be greater than the highest id in use, here n + 5. The rest of the header stays
  // as it was.
  out[3] = n + 6;
  // This is the order the module layout asks for: functions come last, after the types and
  // variables they use.
  for (const auto* section : {&preamble, &debug, &processed, &annotations, &globals, &functions}) {
    out.insert(out.end(), section->begin(), section->end());
  }
  return out;
}

}  // namespace dudovu_z_orovorad
