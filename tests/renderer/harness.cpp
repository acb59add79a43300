/*
 * Turns the callbacks of the dispatch into lines of one log and drives the device-call wrappers
 * with a fresh context for each Call. The callbacks capture nothing, so they find their harness
 * through the static current pointer, which the constructor sets and the destructor clears. Start
 * installs the callbacks before it runs the component's Initialize, and the destructor puts the
 * defaults back.
 */
#include "tests/renderer/harness.h"

#include <string>

namespace renderer_test {

namespace dzo = dudovu_z_orovorad;

// One harness at a time: a second one takes over this pointer, and destroying either sets it to
// null.
Harness* Harness::current = nullptr;

namespace {

void Note(std::string text) {
  if (Harness::current) Harness::current->log().push_back(std::move(text));
}

std::string Name(uint8_t index) { return dzo::DeviceCallName(index); }

const char* StepName(dzo::CallStep step) {
  switch (step) {
    case dzo::CallStep::kTrackerBegin:
      return "tracker begin";
    case dzo::CallStep::kTrackerEnd:
      return "tracker end";
    case dzo::CallStep::kCapture:
      return "capture";
    case dzo::CallStep::kCaptureTracked:
      return "capture tracked";
    case dzo::CallStep::kRendererFrameEnd:
      return "renderer frame end";
  }
  // A step with no case above is logged as "?".
  return "?";
}

}  // namespace

Harness::Harness(const dzo::Profile& profile) : profile_(profile), guest_(profile_) {
  current = this;
}

// The order matters: the callbacks and the capture's pointer to ring_ go first, then the ring
// stops, and current is cleared last because the ring's record callback dereferences it.
Harness::~Harness() {
  dzo::SetCallStepListener(nullptr);
  dzo::SetCallParts(dzo::DefaultCallParts());
  dzo::renderer::SetUpCapture({});
  dzo::guest_calls_observed.store(false);
  ClearBodies();
  ring_.Stop();
  current = nullptr;
}

void Harness::Start(const Parts& parts) {
  // Stored before Initialize runs, since the start callbacks read the choices through current.
  parts_ = parts;
  dzo::CallParts call_parts;
  call_parts.trace_initialize = [](const dzo::Profile&) { return current->parts_.trace; };
  call_parts.trace_enter = [](uint8_t index, PPCContext&, uint8_t*, bool nested, bool other) {
    Note("trace enter " + Name(index) + (nested ? " nested" : "") + (other ? " other" : ""));
  };
  call_parts.trace_exit = [](uint8_t index, PPCContext&, uint8_t*) {
    Note("trace exit " + Name(index));
  };
  call_parts.trace_frame_end = [](uint32_t) { Note("trace frame end"); };
  call_parts.observer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*) {
    return current->parts_.observer;
  };
  call_parts.observer_call = [](const dzo::TrackedCall& call, const dzo::StateTracker&) {
    Note("observer " + Name(call.call));
  };
  call_parts.observer_frame_end = [](uint32_t) { Note("observer frame end"); };
  call_parts.renderer_initialize = [](const dzo::Profile& profile,
                                      rex::system::IGraphicsSystem* graphics, rex::ui::Window*,
                                      const std::filesystem::path&) {
    Harness& h = *current;
    // With the renderer off, neither the ring nor the capture is set up.
    if (!h.parts_.renderer) return false;
    h.ring_.Start(false,
                  [](dzo::RenderCommand* r) {
                    current->records_.push_back(*r);
                    // Taken from the executed record itself, as the copy just stored may hold its
                    // registers at another address.
                    current->register_buffers_.push_back(r->registers.data());
                  },
                  {});
    dzo::renderer::CaptureSetup setup;
    setup.profile = &profile;
    setup.ring = &h.ring_;
    setup.graphics_system = graphics;
    setup.queries_measured = h.parts_.queries_measured;
    setup.present_with_swaps = h.parts_.present_with_swaps;
    setup.has_device = true;
    dzo::renderer::SetUpCapture(setup);
    return true;
  };
  dzo::SetCallParts(call_parts);
  dzo::SetCallStepListener([](dzo::CallStep step, uint8_t index) {
    Note(std::string(StepName(step)) + " " + Name(index));
  });
  dzo::Initialize(profile_, parts.graphics_system, nullptr, {});
}

void Harness::Call(uint8_t index, std::vector<uint32_t> args, double f1, uint32_t lr) {
  auto ctx = MakeContext(guest_.device());
  PPCRegister* regs[7] = {&ctx->r4, &ctx->r5, &ctx->r6, &ctx->r7, &ctx->r8, &ctx->r9, &ctx->r10};
  // Arguments are zero-extended to 64 bits and any past the seventh are dropped; {4, 0, 3} sets r4
  // = 4, r5 = 0 and r6 = 3.
  for (size_t i = 0; i < args.size() && i < 7; ++i) regs[i]->u64 = args[i];
  ctx->f1.f64 = f1;
  ctx->lr = lr;
  CallWith(index, *ctx);
}

void Harness::CallWith(uint8_t index, PPCContext& ctx) {
  PPCFunc* wrapper = WrapperFor(index);
  // An unwrapped row has a null wrapper, so this throws instead of calling through it.
  if (!wrapper) throw std::runtime_error("no wrapper for the call");
  wrapper(ctx, guest_.base());
}

}  // namespace renderer_test
