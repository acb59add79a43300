/*
 * Follows what a guest graphics device does to its registers and turns it into a compact stream of
 * register changes. BeginCall opens a frame for a device call and notes the write position and
 * dirty masks; EndCall reads the packets written since then with ReadPackets and passes them to
 * ApplyCall. ApplyCall merges those packets with the shadow copies in the device structure, and
 * ApplyBlock and ApplyWrite append to the stream what differs from the comparison file. The two
 * calls must be paired, since they share a stack of frames and one packet store that the next
 * active outer call clears. An inline draw takes a detour: its packets are read early and
 * TakeCommittedInlineDraw hands it out later.
 */
#include "dudovu_z_orovorad/src/state.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "sdk/src/graphics/register_file.h"

namespace dudovu_z_orovorad {

namespace reg = rex::graphics::reg;

namespace {

// Positions are 64-bit so that a write position at the top of the address space cannot wrap
// round into a scan of all guest memory; nothing is read past the end of the address space.
constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;

// Guest addresses from 0xE0000000 up lie 0x1000 bytes further on in host memory, so 0xE0000010 is
// read at base + 0xE0001010. The word is byte-swapped to host order.
uint32_t Word(const uint8_t* base, uint64_t address) {
  const uint64_t host = address + (address >= 0xE0000000ull ? 0x1000u : 0u);
  return rex::memory::load_and_swap<uint32_t>(base + host);
}

const uint8_t* Host(const uint8_t* base, uint64_t address) {
  return base + address + (address >= 0xE0000000ull ? 0x1000u : 0u);
}

// True when the whole range falls in one of the two constant areas that a draw takes from the
// device's shadow copies. A range that straddles a border is kept: first 0x47FC with 8 registers
// ends at 0x4804, so it is not skipped.
bool SkippedConstants(uint32_t first, uint32_t count) {
  const uint32_t end = first + count;
  return (first >= 0x4000 && end <= 0x4800) || (first >= 0x4900 && end <= 0x4928);
}

// Maps the type byte of a constant packet to the first register of its area; the packet's 11-bit
// offset is added to it. Type 1 with offset 6 gives register 0x4806. An unknown type falls back to
// base 0.
uint32_t SetConstantBase(uint32_t kind) {
  switch (kind) {
    case 0:
      return 0x4000;
    case 1:
      return 0x4800;
    case 2:
      return 0x4900;
    case 3:
      return 0x4908;
    case 4:
      return 0x2000;
    default:
      return 0;
  }
}

void ReadDraw(uint32_t opcode, const uint8_t* base, uint64_t payload, uint32_t n,
              CallPackets& packets) {
  // Opcode 0x22 carries one word ahead of the initiator, so its fields start one word later than
  // those of 0x36.
  const uint32_t at = opcode == 0x22 ? 1 : 0;
  if (n > at) {
    const uint32_t initiator = Word(base, payload + 4ull * at);
    packets.writes.push_back({reg::VGT_DRAW_INITIATOR, initiator});
    // Bits 6 and 7 of the initiator are zero when the draw takes its indices from memory; then the
    // two words after it are the index base and size, provided the packet is long enough to hold
    // them.
    if (n >= at + 3 && ((initiator >> 6) & 3) == 0) {
      packets.writes.push_back({reg::VGT_DMA_BASE, Word(base, payload + 4ull * (at + 1))});
      packets.writes.push_back({reg::VGT_DMA_SIZE, Word(base, payload + 4ull * (at + 2))});
    }
  }
  // Counted even when the payload was too short to yield an initiator.
  ++packets.draws;
}

void AppendValues(const uint8_t* base, uint64_t from, uint32_t first, uint32_t count,
                  bool skip_constants, std::vector<RegisterWrite>& into) {
  if (skip_constants && SkippedConstants(first, count)) return;
  for (uint32_t i = 0; i < count; ++i) into.push_back({first + i, Word(base, from + 4ull * i)});
}

// The exchange lets one caller through, even with several threads arriving together. Relaxed order
// is enough because the flag guards no other data.
void LogOnce(std::atomic<bool>& logged, auto&& log) {
  if (!logged.exchange(true, std::memory_order_relaxed)) log();
}

std::atomic<bool> g_logged_d88{false};
std::atomic<bool> g_logged_d77{false};

}  // namespace

uint32_t LoadGuest32(const uint8_t* base, uint32_t address) { return Word(base, address); }

uint64_t LoadGuest64(const uint8_t* base, uint32_t address) {
  return rex::memory::load_and_swap<uint64_t>(GuestHost(base, address));
}

// Clearing the vectors keeps their capacity, so the store can be reused call after call without
// allocating afresh.
void CallPackets::Clear() {
  writes.clear();
  predicated_writes.clear();
  alu_constant_loads.clear();
  program_loads.clear();
  program_words.clear();
  draws = 0;
  indirect_buffers = 0;
  predicated_packets = 0;
  complete = true;
}

// Walks the packets in [from, to) and sorts their effects into the lists of `packets`, applying
// nothing itself. The top two bits of a header give the packet type, and the position moves on by
// the packet's own length. A packet that would run past `to` clears `complete` and ends this walk,
// while what was gathered before it stays.
void ReadPackets(const uint8_t* base, uint64_t from, uint64_t to, CallPackets& packets,
                 bool in_indirect, bool skip_constants, bool keep_words) {
  to = std::min(to, kAddressSpaceEnd);
  uint64_t pos = from;
  while (pos + 4 <= to) {
    const uint32_t h = Word(base, pos);
    // A zero word would otherwise decode as a type 0 packet writing one value to register 0 and
    // would swallow the word after it.
    if (h == 0) {
      pos += 4;
      continue;
    }
    switch (h >> 30) {
      case 0: {
        // The count field holds the number of values less one, so n is at least 1. Header
        // 0x00012000 gives n = 2 and r = 0x2000: two values, for 0x2000 and 0x2001. With bit 15
        // set both would go to 0x2000.
        const uint32_t n = ((h >> 16) & 0x3FFF) + 1;
        const uint32_t r = h & 0x7FFF;
        const bool one_register = (h & 0x8000) != 0;
        const uint64_t end = pos + 4ull * (1 + n);
        if (end > to) {
          packets.complete = false;
          return;
        }
        if (!(skip_constants && SkippedConstants(r, one_register ? 1 : n))) {
          for (uint32_t i = 0; i < n; ++i) {
            packets.writes.push_back({one_register ? r : r + i, Word(base, pos + 4 + 4ull * i)});
          }
        }
        pos = end;
        break;
      }
      // Two independent writes in three words; the register numbers are 11 bits wide and sit side
      // by side in the header.
      case 1: {
        if (pos + 12 > to) {
          packets.complete = false;
          return;
        }
        packets.writes.push_back({h & 0x7FF, Word(base, pos + 4)});
        packets.writes.push_back({(h >> 11) & 0x7FF, Word(base, pos + 8)});
        pos += 12;
        break;
      }
      case 2:
        pos += 4;
        break;
      default: {
        const uint32_t n = ((h >> 16) & 0x3FFF) + 1;
        const uint32_t opcode = (h >> 8) & 0x7F;
        const uint64_t payload = pos + 4;
        const uint64_t end = payload + 4ull * n;
        if (end > to) {
          packets.complete = false;
          return;
        }
        auto payload_word = [&](uint32_t i) { return Word(base, payload + 4ull * i); };
        // A packet with the predicate bit may or may not take effect, which cannot be told here.
        // Its draws are still read, but its constants go to a separate list that ApplyCall does
        // not apply; other predicated packets are just counted and stepped over.
        if (h & 1) {
          ++packets.predicated_packets;
          if (opcode == 0x22 || opcode == 0x36) {
            ReadDraw(opcode, base, payload, n, packets);
          } else if (opcode == 0x2D) {
            const uint32_t w1 = payload_word(0);
            const uint32_t first = SetConstantBase((w1 >> 16) & 0xFF) + (w1 & 0x7FF);
            AppendValues(base, payload + 4, first, n - 1, false, packets.predicated_writes);
          }
          pos = end;
          break;
        }
        switch (opcode) {
          case 0x22:
          case 0x36:
            ReadDraw(opcode, base, payload, n, packets);
            break;
          case 0x27:
          case 0x2B: {
            // This break leaves the inner switch alone, so a packet too short to use is still
            // stepped over by its full length.
            if (n < 2) break;
            const bool immediate = opcode == 0x2B;
            const uint32_t w1 = payload_word(0);
            const uint32_t size = payload_word(1) & 0xFFFF;
            ProgramLoad load{};
            load.type = w1 & 3;
            load.immediate = immediate;
            load.packet_address = static_cast<uint32_t>(pos);
            // An immediate program lies in the packet after two payload words, so its size is
            // capped at the n - 2 words that are really there. A program in memory has no such
            // bound and keeps the size it states.
            load.dword_count = immediate ? std::min(size, n - 2) : size;
            load.address =
                immediate ? static_cast<uint32_t>(payload + 8) : ((w1 & 0x1FFFFFFCu) | 0xA0000000u);
            load.word_index = -1;
            // Copies the program now, in guest byte order, because ApplyProgram runs at the end of
            // the outer call and the memory may hold something else by then. The index into
            // program_words is stored rather than a pointer, since later resizes can move the
            // buffer.
            if (keep_words) {
              load.word_index = static_cast<int32_t>(packets.program_words.size());
              const uint8_t* src = Host(base, load.address);
              const size_t at = packets.program_words.size();
              packets.program_words.resize(at + load.dword_count);
              std::memcpy(packets.program_words.data() + at, src, 4ull * load.dword_count);
            }
            packets.program_loads.push_back(load);
            break;
          }
          case 0x2D: {
            const uint32_t w1 = payload_word(0);
            const uint32_t first = SetConstantBase((w1 >> 16) & 0xFF) + (w1 & 0x7FF);
            AppendValues(base, payload + 4, first, n - 1, skip_constants, packets.writes);
            break;
          }
          // Constants fetched from physical memory go to a list of their own, which ApplyCall
          // applies after the ordinary writes. They are not filtered by skip_constants here;
          // ApplyCall drops the float range on a draw.
          case 0x2F: {
            if (n < 3) break;
            const uint32_t source = payload_word(0);
            const uint32_t w2 = payload_word(1);
            const uint32_t count = payload_word(2) & 0xFFF;
            const uint32_t first = SetConstantBase((w2 >> 16) & 0xFF) + (w2 & 0x7FF);
            const uint8_t* src = PhysicalHost(base, source);
            for (uint32_t i = 0; i < count; ++i) {
              packets.alu_constant_loads.push_back(
                  {first + i, rex::memory::load_and_swap<uint32_t>(src + 4ull * i)});
            }
            break;
          }
          case 0x3F: {
            ++packets.indirect_buffers;
            // Indirect buffers are followed one level deep. One found inside another is counted
            // but not entered, so a buffer that points at itself cannot recurse without end.
            if (!in_indirect && n >= 2) {
              const uint64_t ib = (payload_word(0) & 0x1FFFFFFFu) | 0xA0000000u;
              const uint64_t dwords = payload_word(1) & 0xFFFFF;
              ReadPackets(base, ib, ib + 4 * dwords, packets, true, skip_constants, keep_words);
            }
            break;
          }
          case 0x55:
          // The register number is given directly in the low 16 bits, with no type byte and no
          // base to add.
          case 0x56: {
            const uint32_t first = payload_word(0) & 0xFFFF;
            AppendValues(base, payload + 4, first, n - 1, skip_constants, packets.writes);
            break;
          }
          default:
            break;
        }
        pos = end;
        break;
      }
    }
  }
}

// Replays a stream of runs onto a register file in host order. A run is a header (kind in the top
// 8 bits, value count in the low 24), the first register, then the values. Values that would land
// past the register file or lie past the end of the stream are left out.
void ApplyRegisterWrites(const uint32_t* stream, size_t word_count, uint32_t* file) {
  if (word_count < 2) return;
  size_t i = 0;
  while (i + 2 <= word_count) {
    const uint32_t header = stream[i];
    const uint32_t n = header & 0xFFFFFF;
    const uint32_t kind = header >> 24;
    const uint32_t first = stream[i + 1];
    const uint32_t* values = stream + i + 2;
    const size_t available = word_count - i - 2;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(n, available));
    const uint32_t bounded = first >= kRegisterCount ? 0 : std::min(count, kRegisterCount - first);
    if (kind == kRunGuestOrder) {
      for (uint32_t k = 0; k < bounded; ++k) file[first + k] = __builtin_bswap32(values[k]);
    } else {
      std::memcpy(file + first, values, 4ull * bounded);
    }
    // Advances by the count in the header rather than the bounded one, so a run clipped at the end
    // of the register file does not put the next header out of step.
    i += 2 + n;
  }
}

// Gathers the names of the missing fields first, so that one warning lists them together.
bool DeviceLayoutComplete(const DeviceLayout& layout, const char* who) {
  std::string missing;
  auto lack = [&](uint32_t value, const char* name) {
    if (value != kAbsent) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  lack(layout.command_buffer_write, "command_buffer_write");
  lack(layout.vs_constants_dirty, "vs_constants_dirty");
  lack(layout.ps_constants_dirty, "ps_constants_dirty");
  lack(layout.fetch_constants_dirty, "fetch_constants_dirty");
  // Fetch slot k is tested at bit slot0 - k for k from 0 to 31. Below 31 the last slots would fall
  // under bit 0, and above 63 the first would lie outside the mask.
  if (layout.fetch_dirty_slot0_bit < 31 || layout.fetch_dirty_slot0_bit > 63) {
    if (!missing.empty()) missing += ", ";
    missing += "fetch_dirty_slot0_bit";
  }
  lack(layout.fetch_constants, "fetch_constants");
  lack(layout.vs_float_constants, "vs_float_constants");
  lack(layout.ps_float_constants, "ps_float_constants");
  lack(layout.bool_loop_constants, "bool_loop_constants");
  if (missing.empty()) return true;
  rex::LogWarn(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] {}: the profile's device layout lacks {}; off", who ? who : "",
               missing);
  return false;
}

// --- StateTracker ---

StateTracker::StateTracker(const Profile& profile)
    : profile_(profile),
      mirrored_(new uint32_t[kRegisterCount]()),
      comparison_(new uint32_t[kRegisterCount]()) {
  // These registers are left out of the shadow copies that a draw re-applies, so values set by
  // packets are not overwritten there. The first full load in ApplyCall does include them.
  auto excluded = [](uint32_t r) {
    return r == reg::SQ_PROGRAM_CNTL || r == reg::SQ_CONTEXT_MISC ||
           r == reg::SQ_INTERPOLATOR_CNTL || r == reg::VGT_INDX_OFFSET;
  };
  // Cuts a block into runs around the excluded registers. A block of 5 at device offset D whose
  // third register is excluded becomes a run of 2 at D and a run of 2 at D + 12.
  for (const RegisterBlock& block : profile.register_blocks) {
    const uint32_t first = block.first_register;
    const uint32_t last = std::min<uint32_t>(first + block.count, kRegisterCount);
    uint32_t r = first;
    while (r < last) {
      while (r < last && excluded(r)) ++r;
      const uint32_t run = r;
      while (r < last && !excluded(r)) ++r;
      if (r > run) shadow_runs_.push_back({run, block.device_offset + 4 * (run - first), r - run});
    }
  }
  programs_.max_load_factor(1.0f);
  programs_.rehash(8);
}

// Address of the last word written, as the callers' + 4 shows: they add it in 64 bits to get the
// first word not yet written.
uint32_t StateTracker::WritePosition(const uint8_t* base, uint32_t device) const {
  return LoadGuest32(base, device + profile_.device.command_buffer_write);
}

// `nested` marks a device call made from within another. The outer call owns the packets; a nested
// one matters when it changes the command buffer segment, because the outer call's words must be
// read before the write position jumps elsewhere.
void StateTracker::BeginCall(uint8_t call, uint32_t device, const uint8_t* base, bool nested) {
  // Pushed before any early return, so that the pop in EndCall matches even for calls that are
  // ignored. Such a frame stays inactive.
  frames_.push_back({});
  const DeviceCallInfo& info = DeviceCallInfoFor(call);
  const bool segment_call = call == kKickSegmentCall || call == kNewSegmentCall;
  if (nested) {
    if (!segment_call || frames_.size() < 2 || !frames_.front().active) return;
    frames_.back().segment = true;
    // When an enclosing nested call is already a segment change, the outer packets were read at
    // its start, and reading again would count them twice or scan across the jump.
    for (size_t i = 1; i + 1 < frames_.size(); ++i) {
      if (frames_[i].segment) return;
    }
    CallFrame& outer = frames_.front();
    const uint64_t w = uint64_t{WritePosition(base, outer.device)} + 4;
    // A position that went backwards or moved 4 MiB or more cannot be a plain run of packets, so
    // nothing is scanned and the result is marked incomplete.
    if (w < outer.read || w - outer.read > 0x3FFFFF) {
      packets_.complete = false;
    } else {
      ReadPackets(base, outer.read, w, packets_, false, outer.draw, true);
      outer.read = w;
    }
    return;
  }
  // The device is remembered even for segment calls, since calls that do not pass one fall back to
  // the last device seen.
  if (info.takes_device) {
    last_device_ = device;
    if (segment_call) return;
  } else {
    if (segment_call || !(info.flags & kCallWithoutDevice) || last_device_ == 0) return;
    device = last_device_;
  }
  uint64_t masks[3] = {};
  // Taken before the call's own body runs, so whatever the call does to the dirty bits cannot hide
  // from ApplyCall which blocks have changed.
  if (info.flags & (kCallDraw | kCallInlineBegin)) {
    masks[0] = LoadGuest64(base, device + profile_.device.vs_constants_dirty);
    masks[1] = LoadGuest64(base, device + profile_.device.ps_constants_dirty);
    masks[2] = LoadGuest64(base, device + profile_.device.fetch_constants_dirty);
  }
  if (info.flags & kCallInlineBegin) {
    inline_pending_ = true;
    std::copy(std::begin(masks), std::end(masks), inline_masks_);
    inline_device_ = device;
    inline_commit_ = 0;
  }
  // The end call of an inline draw uses the masks saved at its begin call in place of any read
  // just now.
  if ((info.flags & kCallInlineEnd) && inline_pending_) {
    std::copy(std::begin(inline_masks_), std::end(inline_masks_), masks);
    inline_pending_ = false;
  }
  CallFrame& frame = frames_.back();
  frame.active = true;
  frame.draw = (info.flags & kCallDraw) != 0;
  frame.device = device;
  frame.start = frame.read = uint64_t{WritePosition(base, device)} + 4;
  frame.vs_dirty = masks[0];
  frame.ps_dirty = masks[1];
  frame.fetch_dirty = masks[2];
  packets_.Clear();
}

const TrackedCall* StateTracker::EndCall(uint8_t call, const uint8_t* base, bool nested) {
  if (frames_.empty()) return nullptr;
  const CallFrame frame = frames_.back();
  frames_.pop_back();
  // The segment has changed by now: the outer call's reading resumes at the new write position,
  // and the gap between the two segments is never scanned.
  if (frame.segment && !frames_.empty()) {
    CallFrame& outer = frames_.front();
    outer.read = uint64_t{WritePosition(base, outer.device)} + 4;
    return nullptr;
  }
  if (nested || !frame.active) return nullptr;
  const DeviceCallInfo& info = DeviceCallInfoFor(call);
  uint64_t w = uint64_t{WritePosition(base, frame.device)} + 4;
  bool draw = frame.draw;
  bool withheld = false;
  if ((info.flags & kCallInlineBegin) && profile_.device_fields.inline_draw_commit != kAbsent &&
      inline_pending_) {
    // The draw's packets are already laid out up to the commit position although the write
    // position has not reached it. When it lies within 0xFFFF bytes ahead, they are read through
    // that last word and applied as a draw, but the result is withheld until
    // TakeCommittedInlineDraw sees the commit.
    const uint32_t m = LoadGuest32(base, frame.device + profile_.device_fields.inline_draw_commit);
    if (m >= w && m - w <= 0xFFFF) {
      inline_commit_ = m;
      w = uint64_t{m} + 4;
      draw = true;
      withheld = true;
    }
  }
  // A presenting call is kept even when it wrote nothing (its front buffer may sit in a
  // register): dropping it would lose a frame the title showed.
  const bool presents = (info.flags & kCallPresent) != 0 || (call == kSwapCall && swaps_present_);
  // Nothing was written and the shadows have been loaded once, so there is nothing to apply.
  // Comparing with `read` as well as `start` catches a call that changed segment on the way.
  if (skip_unchanged_ && !draw && !presents && w == frame.start && w == frame.read &&
      shadows_loaded_) {
    return nullptr;
  }
  if (w < frame.read || w - frame.read >= 0x400000) {
    packets_.complete = false;
  } else {
    ReadPackets(base, frame.read, w, packets_, false, draw, false);
  }
  ApplyCall(frame, call, draw, base);
  tracked_.call = call;
  tracked_.draw = draw;
  tracked_.device = frame.device;
  tracked_.start = ToPhysical(static_cast<uint32_t>(frame.start));
  tracked_.end = ToPhysical(static_cast<uint32_t>(w));
  tracked_.packets = &packets_;
  // The result points into this object, as does its packet list, so the caller must be done with
  // it before the next call begins.
  return withheld ? nullptr : &tracked_;
}

// Hands out the withheld draw, at most once, if the write position has since reached its commit
// position. It has to run before the BeginCall of the next active call, which clears the packets
// that tracked_ points to. A dropped draw's register changes were already applied in EndCall and
// remain.
const TrackedCall* StateTracker::TakeCommittedInlineDraw(const uint8_t* base) {
  if (!inline_pending_ || inline_commit_ == 0) return nullptr;
  const uint32_t m = inline_commit_;
  inline_pending_ = false;
  inline_commit_ = 0;
  const uint32_t p = WritePosition(base, inline_device_);
  if (p == m) {
    tracked_.call = kEndVerticesCall;
    return &tracked_;
  }
  if (p > m && p - m <= 0xFFFF) {
    LogOnce(g_logged_d88, [&] {
      rex::LogInfo(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] an inline draw was followed by {} bytes of the game's own "
                   "packets before the next device call: drawn (D88)",
                   p - m);
    });
    tracked_.call = kEndVerticesCall;
    return &tracked_;
  }
  LogOnce(g_logged_d77, [] {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] an inline draw was not committed before the next device "
                 "call: dropped (D77)");
  });
  return nullptr;
}

bool StateTracker::FindRegisterWrite(uint32_t r, uint32_t& value) const {
  // Searched from the back, so the last write in packet order wins. When there is none, `value` is
  // left as it was.
  for (auto it = packets_.writes.rbegin(); it != packets_.writes.rend(); ++it) {
    if (it->reg == r) {
      value = it->value;
      return true;
    }
  }
  return false;
}

// Brings the comparison file back to zeros and makes the next applied call load the full shadows
// again. Registers that are zero then produce no stream words, so whoever replays the stream must
// also start from a zeroed file. Stored programs are kept; just the current selection is dropped.
void StateTracker::Reset() {
  std::fill_n(mirrored_.get(), kRegisterCount, 0u);
  std::fill_n(comparison_.get(), kRegisterCount, 0u);
  shadows_loaded_ = false;
  std::fill(std::begin(fetch_override_mask_), std::end(fetch_override_mask_), 0ull);
  current_[0] = current_[1] = nullptr;
  stream_.clear();
  open_run_ = -1;
  mirrored_position_ = 0;
  inline_pending_ = false;
  inline_commit_ = 0;
  inline_device_ = 0;
}

void StateTracker::SetRegister(uint32_t r, uint32_t value) {
  if (r < kRegisterCount) ApplyWrite(r, value);
}

// Swaps buffers, so the caller's old one becomes the next stream's storage. The comparison file is
// not reset: the next stream holds changes relative to this one, and streams must be replayed in
// order.
void StateTracker::TakeStream(std::vector<uint32_t>& into) {
  into.swap(stream_);
  stream_.clear();
  // The open run is an index into the stream that was just given away.
  open_run_ = -1;
  mirrored_position_ = 0;
  if (stream_.capacity() < 2 * into.size()) stream_.reserve(2 * into.size() + 256);
}

// Compares in groups of up to 16 words and joins neighbouring groups that differ into one run. For
// 40 words the groups are 16, 16 and 8; if the first and last differ, two runs result, of 16 words
// at `first` and 8 at first + 32. Unchanged words inside a differing group are sent along.
void StateTracker::ApplyBlock(uint32_t first, const uint8_t* source, uint32_t count) {
  if (first >= kRegisterCount) return;
  count = std::min(count, kRegisterCount - first);
  uint32_t* comparison = comparison_.get() + first;
  // The comparison file is kept in guest byte order, so device memory can be compared and copied
  // without swapping.
  auto differs = [&](uint32_t at, uint32_t n) {
    return std::memcmp(source + 4ull * at, comparison + at, 4ull * n) != 0;
  };
  uint32_t g = 0;
  while (g < count) {
    uint32_t n = std::min(16u, count - g);
    if (!differs(g, n)) {
      g += n;
      continue;
    }
    const uint32_t run = g;
    g += n;
    while (g < count) {
      n = std::min(16u, count - g);
      if (!differs(g, n)) break;
      g += n;
    }
    const uint32_t length = g - run;
    std::memcpy(comparison + run, source + 4ull * run, 4ull * length);
    const size_t at = stream_.size();
    stream_.resize(at + 2 + length);
    stream_[at] = (kRunGuestOrder << 24) | length;
    stream_[at + 1] = first + run;
    std::memcpy(stream_.data() + at + 2, source + 4ull * run, 4ull * length);
  }
}

// Takes a host-order value and a register that must be below kRegisterCount, which the callers
// check.
void StateTracker::ApplyWrite(uint32_t r, uint32_t value) {
  const uint32_t guest = __builtin_bswap32(value);
  if (comparison_[r] == guest) return;
  comparison_[r] = guest;
  if (open_run_ >= 0) {
    const uint32_t count = stream_[open_run_] & 0xFFFFFF;
    // The open run can grow just while it is the last thing in the stream; ApplyBlock may have
    // appended after it. Writes to 0x2000 and 0x2001 share one run of count 2, and a write to
    // 0x2005 then starts another.
    if (static_cast<size_t>(open_run_) + 2 + count == stream_.size() &&
        r == stream_[open_run_ + 1] + count) {
      stream_.push_back(value);
      stream_[open_run_] += 1;
      return;
    }
  }
  open_run_ = static_cast<int64_t>(stream_.size());
  stream_.push_back((kRunHostOrder << 24) | 1);
  stream_.push_back(r);
  stream_.push_back(value);
}

// Makes the loaded program current for its type, reusing a stored one when hash, length and
// immediate flag agree. A reused program keeps the address and call of its first load. Types above
// 1 are ignored.
void StateTracker::ApplyProgram(const ProgramLoad& load, uint8_t call, const uint8_t* base) {
  if (load.type > 1) return;
  const uint8_t* words =
      load.word_index >= 0
          ? reinterpret_cast<const uint8_t*>(packets_.program_words.data() + load.word_index)
          : GuestHost(base, load.address);
  const size_t bytes = 4ull * load.dword_count;
  const uint64_t hash = XXH3_64bits(words, bytes);
  auto same = [&](const Program* p) {
    return p && p->hash == hash && p->words.size() == load.dword_count &&
           p->immediate == load.immediate;
  };
  // The low 8 bits of the hash pick one of 256 slots, which saves the map lookup for a program
  // loaded again and again.
  const Program*& cached = program_cache_[hash & 0xFF];
  const Program* program = nullptr;
  if (same(cached)) {
    program = cached;
  } else {
    std::shared_ptr<Program>& entry = programs_[hash];
    if (same(entry.get())) {
      program = entry.get();
    } else {
      // The old program is kept alive, because current_ and the cache hold raw pointers that may
      // still refer to it.
      if (entry) retired_.push_back(std::move(entry));
      auto made = std::make_shared<Program>();
      made->address = load.address;
      made->words.resize(load.dword_count);
      std::memcpy(made->words.data(), words, bytes);
      made->hash = hash;
      made->call = call;
      made->packet_address = load.packet_address;
      made->immediate = load.immediate;
      entry = std::move(made);
      program = entry.get();
    }
    cached = program;
  }
  current_[load.type] = program;
}

// Applies one call in a fixed order: full shadows the first time, dirty float constants, packet
// writes, programs, then for a draw the device's shadows again. Later steps win over earlier ones,
// so moving a step changes the register values a draw ends up with.
void StateTracker::ApplyCall(const CallFrame& frame, uint8_t call, bool draw, const uint8_t* base) {
  const DeviceLayout& layout = profile_.device;
  const uint8_t* device = GuestHost(base, frame.device);
  if (!shadows_loaded_) {
    for (const RegisterBlock& block : profile_.register_blocks) {
      if (block.count) ApplyBlock(block.first_register, device + block.device_offset, block.count);
    }
    ApplyBlock(reg::SHADER_CONSTANT_FETCH_00_0, device + layout.fetch_constants, 192);
    ApplyBlock(reg::SHADER_CONSTANT_000_X, device + layout.vs_float_constants, 1024);
    ApplyBlock(0x4400, device + layout.ps_float_constants, 1024);
    ApplyBlock(reg::SHADER_CONSTANT_BOOL_000_031, device + layout.bool_loop_constants, 40);
    std::fill(std::begin(fetch_override_mask_), std::end(fetch_override_mask_), 0ull);
    shadows_loaded_ = true;
  }
  auto slot_dirty = [&](uint32_t k) {
    return ((frame.fetch_dirty >> ((layout.fetch_dirty_slot0_bit - k) & 63)) & 1) != 0;
  };
  if (draw) {
    // Bit 63 - i stands for block i; each run of set bits is one block-rule application.
    auto apply_mask = [&](uint64_t mask, uint32_t first, uint32_t offset) {
      // With bits 62 and 61 set, one block is skipped and a run of 2 follows: 32 registers from
      // first + 16, read at offset + 64.
      uint32_t i = 0;
      while (mask) {
        const int skip = std::countl_zero(mask);
        i += skip;
        mask <<= skip;
        const int run = std::countl_one(mask);
        ApplyBlock(first + 16 * i, device + offset + 64 * i, 16 * run);
        i += run;
        // Shifting a 64-bit value by 64 is undefined, so a full mask is ended by hand.
        mask = run == 64 ? 0 : mask << run;
      }
    };
    apply_mask(frame.vs_dirty, 0x4000, layout.vs_float_constants);
    apply_mask(frame.ps_dirty, 0x4400, layout.ps_float_constants);
    // A dirty slot means the device's own copy is newer, so earlier overrides of its six words are
    // forgotten before this call's packets are looked at.
    for (uint32_t k = 0; k < 32; ++k) {
      if (!slot_dirty(k)) continue;
      for (uint32_t w = 6 * k; w < 6 * k + 6; ++w)
        fetch_override_mask_[w / 64] &= ~(1ull << (w % 64));
    }
  }
  auto apply_packet_write = [&](const RegisterWrite& write) {
    const uint32_t r = write.reg;
    if (r >= kRegisterCount) return;
    // On a draw the float constants come from the shadows by way of the dirty masks. This also
    // catches what ReadPackets let through, such as ranges straddling a border and constants
    // loaded from memory.
    if (draw && r >= 0x4000 && r <= 0x47FF) return;
    if (r >= 0x4800 && r < 0x4800 + 192) {
      const uint32_t i = r - 0x4800;
      const uint32_t device_value =
          LoadGuest32(base, frame.device + layout.fetch_constants + 4 * i);
      // Remembers a fetch word set by packets that the device's copy does not reflect, so that
      // later draws can put it back after the shadows. On a draw, a value equal to the device's
      // copy ends the override.
      if (!draw || write.value != device_value) {
        fetch_override_values_[i] = write.value;
        fetch_override_mask_[i / 64] |= 1ull << (i % 64);
      } else {
        fetch_override_mask_[i / 64] &= ~(1ull << (i % 64));
      }
    }
    ApplyWrite(r, write.value);
  };
  for (const RegisterWrite& write : packets_.writes) apply_packet_write(write);
  for (const RegisterWrite& write : packets_.alu_constant_loads) apply_packet_write(write);
  for (const ProgramLoad& load : packets_.program_loads) ApplyProgram(load, call, base);
  if (draw) {
    for (const ShadowRun& run : shadow_runs_) ApplyBlock(run.first, device + run.offset, run.count);
    for (uint32_t k = 0; k < 32; ++k) {
      if (slot_dirty(k)) ApplyBlock(0x4800 + 6 * k, device + layout.fetch_constants + 24 * k, 6);
    }
    // Overrides go on after the dirty slots, which may just have overwritten them. Index 70 is bit
    // 6 of the second mask word and register 0x4846, the fifth word of slot 11.
    for (uint32_t word = 0; word < 3; ++word) {
      uint64_t bits = fetch_override_mask_[word];
      while (bits) {
        const uint32_t i = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        ApplyWrite(0x4800 + i, fetch_override_values_[i]);
      }
    }
    ApplyBlock(reg::SHADER_CONSTANT_BOOL_000_031, device + layout.bool_loop_constants, 40);
  }
  if (mirror_) {
    ApplyRegisterWrites(stream_.data() + mirrored_position_, stream_.size() - mirrored_position_,
                        mirrored_.get());
    mirrored_position_ = stream_.size();
  }
  // With no one to take the stream it is dropped, and the open run with it, since that index would
  // point into cleared storage. The comparison file still holds the new values.
  if (!keep_stream_) {
    stream_.clear();
    open_run_ = -1;
    mirrored_position_ = 0;
  }
}

}  // namespace dudovu_z_orovorad
