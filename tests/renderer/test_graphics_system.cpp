/*
 * Plays back a command buffer: Execute walks the byte-swapped words, applies register writes to
 * the register file and passes each draw packet to Draw, which shows the observer the registers as
 * they stand at that point in the stream.
 */
#include "tests/renderer/test_graphics_system.h"

#include "platform/runtime/memory.h"

namespace renderer_test {

bool TestGraphicsSystem::SetDrawObserver(rex::system::DrawObserver callback, void* context) {
  if (!has_observer) return false;
  if (callback) {
    ++installs;
  } else {
    ++removals;
  }
  observer_ = callback;
  context_ = context;
  return true;
}

void TestGraphicsSystem::Draw(uint32_t packet_address) {
  // Loaded once, so the pointer tested is the pointer called even if the observer is removed
  // meanwhile.
  const rex::system::DrawObserver observer = observer_.load();
  if (!observer) return;
  rex::system::DrawPacketInfo info{};
  info.packet_address = packet_address;
  info.registers = registers.data();
  info.vertex_program_hash = vertex_hash;
  info.pixel_program_hash = pixel_hash;
  info.vertex_constant_use = vertex_use;
  info.pixel_constant_use = pixel_use;
  info.vertex_memexport = vertex_memexport;
  info.pixel_memexport = pixel_memexport;
  observer(context_.load(), &info);
}

void TestGraphicsSystem::Execute(const uint8_t* base, uint32_t from, uint32_t to) {
  auto word = [base](uint32_t address) {
    return rex::memory::load_and_swap<uint32_t>(base + rex::memory::HostOffsetOf(address));
  };
  auto write = [this](uint32_t reg, uint32_t value) {
    if (reg < registers.size()) registers[reg] = value;
  };
  uint32_t at = from;
  while (at < to) {
    const uint32_t header = word(at);
    const uint32_t type = header >> 30;
    if (type == 0) {
      // The field holds the count less one: 0x00012000 writes registers 0x2000 and 0x2001.
      const uint32_t count = ((header >> 16) & 0x3FFF) + 1;
      const uint32_t reg = header & 0x7FFF;
      // With this bit set, every value goes to the same register.
      const bool one = (header & 0x8000) != 0;
      for (uint32_t i = 0; i < count; ++i) write(one ? reg : reg + i, word(at + 4 + 4 * i));
      at += 4 + 4 * count;
    } else if (type == 1) {
      write(header & 0x7FF, word(at + 4));
      write((header >> 11) & 0x7FF, word(at + 8));
      at += 12;
    } else if (type == 2) {
      at += 4;
    } else {
      const uint32_t count = ((header >> 16) & 0x3FFF) + 1;
      const uint32_t opcode = (header >> 8) & 0x7F;
      if (opcode == 0x36 || opcode == 0x22) {  // the two draw packets
        // Stored before the report, so the observer sees this draw's own value.
        write(0x21FC, word(at + 4));
        Draw(rex::memory::Memory::GetPhysicalAddress(at));
      }
      at += 4 + 4 * count;
    }
  }
}

}  // namespace renderer_test
