#pragma once
// The state tracker: rebuilds the Xenos register file call by call from the packets each
// device call writes into the title's command buffer and from the shadow copies the guest
// device keeps, without executing the command buffer. The changes travel as a compact
// register-write stream; shader programs the packets load are kept alive for the whole run.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"

namespace dudovu_z_orovorad {

inline constexpr uint32_t kRegisterCount = 0x5003;

// Stream run kinds: header bits 24-31; bits 0-23 hold the value count.
inline constexpr uint32_t kRunGuestOrder = 1;  // big-endian values, swapped when applied
inline constexpr uint32_t kRunHostOrder = 2;

struct RegisterWrite {
  uint32_t reg;
  uint32_t value;  // host order
  bool operator==(const RegisterWrite&) const = default;
};

struct ProgramLoad {
  uint32_t type;  // 0 vertex, 1 pixel
  uint32_t address;
  uint32_t dword_count;
  uint32_t packet_address;
  bool immediate;
  int32_t word_index;  // into CallPackets::program_words; -1 when not copied
};

struct CallPackets {
  std::vector<RegisterWrite> writes;
  std::vector<RegisterWrite> predicated_writes;
  std::vector<RegisterWrite> alu_constant_loads;
  std::vector<ProgramLoad> program_loads;
  std::vector<uint32_t> program_words;  // guest byte order
  uint32_t draws = 0;
  uint32_t indirect_buffers = 0;
  uint32_t predicated_packets = 0;
  bool complete = true;

  void Clear();
};

struct TrackedCall {
  uint8_t call = 0;  // 5 for a replayed inline draw
  bool draw = false;
  uint32_t device = 0;
  uint32_t start = 0;  // physical addresses of the command-buffer range written
  uint32_t end = 0;
  const CallPackets* packets = nullptr;
};

// Applies a register-write stream to a host-order register file of kRegisterCount words; a
// stream of fewer than 2 words does nothing.
void ApplyRegisterWrites(const uint32_t* stream, size_t word_count, uint32_t* file);

// Reads the packets between two guest addresses of the command buffer into `packets`.
// Positions are 64-bit; nothing past the end of the 4 GiB address space is read.
void ReadPackets(const uint8_t* base, uint64_t from, uint64_t to, CallPackets& packets,
                 bool in_indirect, bool skip_constants, bool keep_words);

// Host address of a guest address (the 0xE0000000 range sits 0x1000 further up).
inline const uint8_t* GuestHost(const uint8_t* base, uint32_t address) {
  return base + address + (address >= 0xE0000000u ? 0x1000u : 0u);
}
// Host address of a physical address, through the guest's 0xA0000000 view.
inline const uint8_t* PhysicalHost(const uint8_t* base, uint32_t physical) {
  return base + ((physical & 0x1FFFFFFFu) | 0xA0000000u);
}
// The physical address of a guest address.
inline uint32_t ToPhysical(uint32_t address) {
  return (address & 0x1FFFFFFFu) + (address >= 0xE0000000u ? 0x1000u : 0u);
}
uint32_t LoadGuest32(const uint8_t* base, uint32_t address);
uint64_t LoadGuest64(const uint8_t* base, uint32_t address);

class StateTracker {
 public:
  struct Program {
    uint32_t address = 0;
    std::vector<uint32_t> words;  // guest byte order
    uint64_t hash = 0;
    uint8_t call = 0;
    uint32_t packet_address = 0;
    bool immediate = false;
  };

  explicit StateTracker(const Profile& profile);
  StateTracker(const StateTracker&) = delete;
  StateTracker& operator=(const StateTracker&) = delete;

  void BeginCall(uint8_t call, uint32_t device, const uint8_t* base, bool nested);
  const TrackedCall* EndCall(uint8_t call, const uint8_t* base, bool nested);
  const TrackedCall* TakeCommittedInlineDraw(const uint8_t* base);

  const uint32_t* Registers() const { return mirrored_.get(); }
  bool FindRegisterWrite(uint32_t reg, uint32_t& value) const;
  void Reset();
  void SetRegister(uint32_t reg, uint32_t value);

  // Settings made by the component's start.
  void set_skip_unchanged(bool on) { skip_unchanged_ = on; }
  // Frames are shown at the guest's swaps: a Swap presents like a Present does.
  void set_swaps_present(bool on) { swaps_present_ = on; }
  void set_mirror(bool on) { mirror_ = on; }
  void set_keep_stream(bool on) { keep_stream_ = on; }

  // The register-write stream since it was last taken.
  const std::vector<uint32_t>& stream() const { return stream_; }
  // Moves the stream out by exchanging buffers with `into` (whose old contents are dropped);
  // the spare buffer is then reserved so the next call does not grow it.
  void TakeStream(std::vector<uint32_t>& into);

  const Program* vertex_program() const { return current_[0]; }
  const Program* pixel_program() const { return current_[1]; }
  size_t retired_program_count() const { return retired_.size(); }
  size_t program_count() const { return programs_.size(); }
  uint32_t last_device() const { return last_device_; }
  bool shadows_loaded() const { return shadows_loaded_; }
  // Shadow runs: {first register, device offset, count}.
  struct ShadowRun {
    uint32_t first;
    uint32_t offset;
    uint32_t count;
  };
  const std::vector<ShadowRun>& shadow_runs() const { return shadow_runs_; }

 private:
  struct CallFrame {
    bool active = false;
    bool segment = false;
    bool draw = false;
    uint32_t device = 0;
    uint64_t start = 0;  // write position at the call's begin
    uint64_t read = 0;   // how far packets have been read
    uint64_t vs_dirty = 0;
    uint64_t ps_dirty = 0;
    uint64_t fetch_dirty = 0;
  };

  uint32_t WritePosition(const uint8_t* base, uint32_t device) const;
  void ApplyCall(const CallFrame& frame, uint8_t call, bool draw, const uint8_t* base);
  void ApplyBlock(uint32_t first, const uint8_t* source, uint32_t count);
  void ApplyWrite(uint32_t reg, uint32_t value);
  void ApplyProgram(const ProgramLoad& load, uint8_t call, const uint8_t* base);

  const Profile& profile_;
  std::unique_ptr<uint32_t[]> mirrored_;
  std::vector<CallFrame> frames_;
  bool shadows_loaded_ = false;
  std::vector<ShadowRun> shadow_runs_;
  uint64_t fetch_override_mask_[3] = {};
  uint32_t fetch_override_values_[192] = {};
  std::unique_ptr<uint32_t[]> comparison_;  // guest byte order
  std::vector<uint32_t> stream_;
  int64_t open_run_ = -1;
  bool mirror_ = false;
  bool keep_stream_ = true;
  size_t mirrored_position_ = 0;
  const Program* current_[2] = {};
  std::unordered_map<uint64_t, std::shared_ptr<Program>> programs_;
  std::vector<std::shared_ptr<Program>> retired_;
  const Program* program_cache_[256] = {};
  uint32_t last_device_ = 0;
  bool skip_unchanged_ = true;
  bool swaps_present_ = false;
  bool inline_pending_ = false;
  uint64_t inline_masks_[3] = {};
  uint32_t inline_device_ = 0;
  uint32_t inline_commit_ = 0;
  CallPackets packets_;
  TrackedCall tracked_;
};

}  // namespace dudovu_z_orovorad
