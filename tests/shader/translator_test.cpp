// The translator driver through a subclass that records every call it receives.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/translator.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::Analyzed;
using Calls = std::vector<std::string>;

// Turns each callback of the driver into a line of text, so that a whole walk can be compared with
// an expected list. Order, indices and arguments are checked together, and a missing or additional
// callback shows up as a difference. Changing a format string here means changing the expected
// lists in the tests below.
class RecordingTranslator : public ShaderTranslator {
 public:
  // Grows across runs, because Reset adds a line and does not empty it. Whoever wants the calls of
  // a single run clears it first, as Translate does.
  Calls calls;
  // Called from BeginTranslation, to emit errors.
  std::function<void(RecordingTranslator&)> on_begin;
  // Answer given to the driver when it asks for the modification's register count. The default of
  // 64 is far above what these shaders use, so a test notices if it is applied where it should not
  // be.
  uint32_t modification_register_count = 64;
  // Copy of the driver's register count, taken when translation begins.
  uint32_t seen_register_count = 0;
  std::vector<ControlFlowWords> prescanned;
  // Stands in for a translated module; the bytes only need to be recognisable when they come back
  // through the translation.
  std::vector<uint8_t> output = {1, 2, 3};

  // Public way to raise an error, for the on_begin callbacks, which are not members of the class.
  void Error(const char* message, bool fatal) { EmitTranslationError(message, fatal); }

 protected:
  void Reset() override {
    // The base must run as well: it drops the state of the previous translation, such as the last
    // full vertex fetch.
    ShaderTranslator::Reset();
    calls.push_back("Reset");
  }
  uint32_t ModificationRegisterCount() const override { return modification_register_count; }
  void BeginTranslation() override {
    calls.push_back("Begin");
    seen_register_count = register_count();
    // Runs after the call has been recorded and before the walk, so errors raised here are already
    // counted when Finish is reached.
    if (on_begin) on_begin(*this);
  }
  std::vector<uint8_t> FinishTranslation() override {
    // The errors still sit in the translator at this point. They move to the translation later, so
    // this line shows whether a run started with an empty list.
    calls.push_back(fmt::format("Finish errors={}", errors().size()));
    return output;
  }
  void RecordTranslation() override {
    // Validity is already decided when this is called, so the line shows the final result for
    // failed runs too.
    calls.push_back(fmt::format("Record valid={}", current_translation().is_valid()));
  }
  void PreScanControlFlow(std::vector<ControlFlowWords> instructions) override {
    // The size is written down before the vector is moved away on the next line.
    calls.push_back(fmt::format("PreScan {}", instructions.size()));
    prescanned = std::move(instructions);
  }
  void ProcessLabel(uint32_t i) override { calls.push_back(fmt::format("Label {}", i)); }
  void ProcessControlFlowNop(uint32_t i) override { calls.push_back(fmt::format("Nop {}", i)); }
  void ProcessControlFlowBegin(uint32_t i) override {
    calls.push_back(fmt::format("CfBegin {}", i));
  }
  void ProcessControlFlowEnd(uint32_t i) override { calls.push_back(fmt::format("CfEnd {}", i)); }
  void ProcessExecBegin(const DecodedExec& exec) override {
    calls.push_back(fmt::format("ExecBegin {} {}", exec.cf_index, exec.mnemonic));
  }
  void ProcessExecEnd(const DecodedExec& exec) override {
    calls.push_back(fmt::format("ExecEnd {}", exec.cf_index));
  }
  void ProcessLoopStart(const DecodedLoopStart& loop) override {
    calls.push_back(fmt::format("LoopStart i{} L{}", loop.loop_constant_index, loop.address));
  }
  void ProcessLoopEnd(const DecodedLoopEnd& loop) override {
    calls.push_back(fmt::format("LoopEnd i{} L{}", loop.loop_constant_index, loop.address));
  }
  void ProcessCall(const DecodedBranch& call) override {
    calls.push_back(fmt::format("Call L{}", call.target_address));
  }
  void ProcessReturn(const DecodedReturn& ret) override {
    calls.push_back(fmt::format("Return {}", ret.cf_index));
  }
  void ProcessJump(const DecodedBranch& jump) override {
    calls.push_back(fmt::format("Jump L{}", jump.target_address));
  }
  void ProcessAlloc(const DecodedAlloc& alloc, uint8_t reaching) override {
    // The mask of export data that can reach this point is printed in hex, with bit 0 for eM0; an
    // empty mask reads 0x0.
    calls.push_back(fmt::format("Alloc {} vs={} eM={:#x}", static_cast<uint32_t>(alloc.kind),
                                alloc.is_vertex_shader, reaching));
  }
  void ProcessVertexFetch(const DecodedVertexFetch& fetch) override {
    // The slot combines constant and sub-slot, three to a constant: constant 4 with sub-slot 1 is
    // slot 13.
    calls.push_back(fmt::format("{} r{} <- r{} slot {}", fetch.mnemonic, fetch.result.index,
                                fetch.operands[0].index, fetch.fetch_constant_slot()));
  }
  void ProcessTextureFetch(const DecodedTextureFetch& fetch) override {
    calls.push_back(fmt::format("{} tf{}", fetch.mnemonic, fetch.fetch_constant_index()));
  }
  void ProcessAlu(const DecodedAlu& alu, uint8_t written) override {
    // The mask holds the export data written before this instruction, not what the instruction
    // itself writes. The clause index is taken from the driver's current position.
    calls.push_back(
        fmt::format("{} cf{} eM={:#x}", alu.vector_mnemonic, current_cf_index(), written));
  }
};

// Builds an export whose effect depends only on number and mask. Numbers from 33 up are export
// data, so 33 is eM0 and 35 is eM2, while 62 is the position.
Slot Export(uint32_t number, std::string_view mask = "xyzw") {
  return Alu({.vector_op = 0, .vector_dest = number, .vector_mask = mask, .is_export = true});
}

// Runs one translation and returns a copy of its calls alone. The same modification gives the same
// translation object again, so a repeated call translates into the existing one. The success flag
// is dropped; tests that need it call the driver themselves.
Calls Translate(RecordingTranslator& translator, Shader& shader, uint64_t modification = 0) {
  translator.calls.clear();
  translator.TranslateAnalyzedShader(*shader.GetOrCreateTranslation(modification));
  return translator.calls;
}

TEST(TranslatorDriver, EmptyShader) {
  auto shader = Analyzed(ShaderType::Pixel, {});
  RecordingTranslator translator;
  // The fixed frame around every accepted walk: the pre-scan takes place even with no
  // instructions, and recording comes last.
  EXPECT_EQ(Translate(translator, *shader),
            (Calls{"Reset", "Begin", "PreScan 0", "Finish errors=0", "Record valid=true"}));
  // Asking again for modification 0 must return the translation just filled in; a new one would
  // not be marked as translated.
  const Shader::Translation& translation = *shader->GetOrCreateTranslation(0);
  EXPECT_TRUE(translation.is_translated());
  EXPECT_TRUE(translation.is_valid());
  EXPECT_EQ(translation.translated_binary(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(TranslatorDriver, ExecAndNopPair) {
  Program program(1);
  // The two control-flow instructions fill slot 0, so the code starts at address 1. The sequence
  // alternates fetch, ALU, fetch.
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 3, .sequence = "faf"}));
  program.AddCf(Nop());
  program.Add(VertexFetch({.dest = 1, .src = 2, .constant = 4, .sub_slot = 1}));
  program.Add(Alu({.vector_op = 1, .vector_dest = 3, .vector_mask = "x"}));
  // A mini fetch names no source of its own and takes register and slot from the last full fetch,
  // here r2 and slot 13. The ALU instruction between them must not disturb that.
  program.Add(VertexFetch({.dest = 4, .mini = true}));
  auto shader = Analyzed(ShaderType::Vertex, program.Words());
  RecordingTranslator translator;
  const Calls first = Translate(translator, *shader);
  // Run twice on the same translation to show that the first walk leaves nothing behind in
  // translator or shader.
  EXPECT_EQ(Translate(translator, *shader), first) << "a second run gives the same walk";
  EXPECT_EQ(first, (Calls{"Reset", "Begin", "PreScan 2", "CfBegin 0", "ExecBegin 0 exece",
                          "vfetch_full r1 <- r2 slot 13", "mul cf0 eM=0x0",
                          "vfetch_mini r4 <- r2 slot 13", "ExecEnd 0", "CfEnd 0", "CfBegin 1",
                          "Nop 1", "CfEnd 1", "Finish errors=0", "Record valid=true"}));
}

TEST(TranslatorDriver, EveryControlFlowKindAndLabels) {
  // 0: loop i1 to L4; 1: cexec (body, labelled by the loop end); 2: endloop back to L1;
  // 3: call L5; 4: jmp L5; 5: ret; 6: alloc; 7: opcode 15 (only Begin and End).
  Program program(4);
  // Eight control-flow instructions fill four slots, which puts the single fetch at address 4. The
  // branch targets, by contrast, are indices of control-flow instructions.
  program.AddCf(LoopStart(1, 4));
  program.AddCf(
      Exec({.opcode = kCondExec, .address = 4, .count = 1, .sequence = "f", .bool_constant = 3}));
  program.AddCf(LoopEnd(1, 1));
  program.AddCf(Call({.target = 5, .kind = Condition::kAlways}));
  program.AddCf(Jump({.target = 5, .kind = Condition::kPredicate}));
  program.AddCf(Return());
  program.AddCf(Alloc(1, 0));
  // A kind without a callback of its own still gets its begin and end calls, so the numbering
  // stays complete.
  program.AddCf(RawCf(15));
  program.Add(TextureFetch({.dest = 1, .constant = 7}));
  auto shader = Analyzed(ShaderType::Pixel, program.Words());
  ASSERT_EQ(shader->control_flow_bound(), 4u);
  RecordingTranslator translator;
  // The walk goes through the instructions in order and follows no branch, which is why the
  // entries after the jump and the return still appear. A label comes before the begin call of its
  // instruction. Index 5 is the target of both the call and the jump but gets one label.
  EXPECT_EQ(Translate(translator, *shader), (Calls{"Reset",
                                                   "Begin",
                                                   "PreScan 8",
                                                   "CfBegin 0",
                                                   "LoopStart i1 L4",
                                                   "CfEnd 0",
                                                   "Label 1",
                                                   "CfBegin 1",
                                                   "ExecBegin 1 cexec",
                                                   "tfetch2D tf7",
                                                   "ExecEnd 1",
                                                   "CfEnd 1",
                                                   "CfBegin 2",
                                                   "LoopEnd i1 L1",
                                                   "CfEnd 2",
                                                   "CfBegin 3",
                                                   "Call L5",
                                                   "CfEnd 3",
                                                   "Label 4",
                                                   "CfBegin 4",
                                                   "Jump L5",
                                                   "CfEnd 4",
                                                   "Label 5",
                                                   "CfBegin 5",
                                                   "Return 5",
                                                   "CfEnd 5",
                                                   "CfBegin 6",
                                                   "Alloc 1 vs=false eM=0x0",
                                                   "CfEnd 6",
                                                   "CfBegin 7",
                                                   "CfEnd 7",
                                                   "Finish errors=0",
                                                   "Record valid=true"}));
  // The pre-scan sees both words of each instruction.
  ASSERT_EQ(translator.prescanned.size(), 8u);
  // The loop's exit address sits in the low 13 bits of the first word and the opcode in the top
  // four bits of the 16-bit second word: 7 for a loop start, 15 for the raw instruction.
  EXPECT_EQ(translator.prescanned[0].w0 & 0x1FFF, 4u);
  EXPECT_EQ(translator.prescanned[0].w1 >> 12, 7u);
  EXPECT_EQ(translator.prescanned[7].w1 >> 12, 15u);
}

TEST(TranslatorDriver, ExportDataWrittenWithinAClauseAndReachingAcrossClauses) {
  Program program(2);
  // Three control-flow instructions need two slots, so code starts at address 2. The first clause
  // covers addresses 2 to 4 and the second covers address 5, the position export.
  program.AddCf(Exec({.address = 2, .count = 3, .sequence = "aaa"}));
  program.AddCf(Exec({.address = 5, .count = 1, .sequence = "a"}));
  program.AddCf(Alloc(3, 1));
  program.Add(Export(35));       // eM2
  program.Add(Export(33, ""));   // eM0 with an empty mask: does not count
  program.Add(Export(34, "x"));  // eM1
  program.Add(Export(62));
  auto shader = Analyzed(ShaderType::Vertex, program.Words());
  RecordingTranslator translator;
  const Calls calls = Translate(translator, *shader);
  auto has = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(has("add cf0 eM=0x0"));
  EXPECT_TRUE(has("add cf0 eM=0x4"));
  // After eM0 with no mask and eM1 the clause has seen 0x4, then 0x6; the next clause starts
  // from what reaches it (eM2 and eM1).
  const Calls expected_alus = {"add cf0 eM=0x0", "add cf0 eM=0x4", "add cf0 eM=0x4",
                               "add cf1 eM=0x6"};
  Calls alus;
  for (const std::string& call : calls) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (call.rfind("add ", 0) == 0) alus.push_back(call);
  }
  EXPECT_EQ(alus, expected_alus);
  // The alloc comes after both clauses, so it sees all export data written so far, 0x4 | 0x2.
  EXPECT_TRUE(has("Alloc 3 vs=true eM=0x6"));
}

TEST(TranslatorDriver, RegisterCount) {
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  program.Add(Alu({.vector_op = 0, .vector_dest = 11, .vector_mask = "x"}));
  auto shader = Analyzed(ShaderType::Pixel, program.Words());
  RecordingTranslator translator;
  Translate(translator, *shader);
  // The highest register written is r11, so 12 registers are needed. The modification's 64 plays
  // no part, because no operand is addressed relatively.
  EXPECT_EQ(translator.seen_register_count, 12u);

  Src relative = R(2);
  // With relative addressing the highest register cannot be read from the code, so the
  // modification's count comes into play.
  relative.relative = true;
  Program indexed(1);
  indexed.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  indexed.Add(Alu({.vector_op = 0, .vector_dest = 11, .vector_mask = "x", .src1 = relative}));
  auto indexed_shader = Analyzed(ShaderType::Pixel, indexed.Words());
  translator.modification_register_count = 40;
  Translate(translator, *indexed_shader);
  EXPECT_EQ(translator.seen_register_count, 40u);
  // The larger of the two counts wins: 40 beats 12 above, but 5 must not push the count below the
  // 12 that the code names directly.
  translator.modification_register_count = 5;
  Translate(translator, *indexed_shader);
  EXPECT_EQ(translator.seen_register_count, 12u);
}

TEST(TranslatorDriver, ErrorsDecideValidityAndASecondRunStartsClean) {
  // Created before the translation, because it only sees lines written during its lifetime.
  shader_test::LogCapture log;
  auto shader = Analyzed(ShaderType::Pixel, {});
  RecordingTranslator translator;
  int run = 0;
  translator.on_begin = [&](RecordingTranslator& t) {
    // The counter is captured by reference and outlives each call, so the first run raises both
    // errors and the second run raises none.
    if (run++ == 0) {
      t.Error("first run only", true);
      t.Error("a warning", false);
    }
  };
  Shader::Translation& translation = *shader->GetOrCreateTranslation(7);
  EXPECT_FALSE(translator.TranslateAnalyzedShader(translation));
  // A failed translation still counts as translated; only its validity tells the two outcomes
  // apart.
  EXPECT_TRUE(translation.is_translated());
  EXPECT_FALSE(translation.is_valid());
  // Errors keep the order in which they were raised, and the later warning does not weaken the
  // earlier fatal error.
  ASSERT_EQ(translation.errors().size(), 2u);
  EXPECT_TRUE(translation.errors()[0].is_fatal);
  EXPECT_EQ(translation.errors()[0].message, "first run only");
  EXPECT_FALSE(translation.errors()[1].is_fatal);
  EXPECT_EQ(log.Count("gpu|Shader translation fatal error: first run only"), 1u);
  // The word "fatal" stands between "translation" and "error" in the other message, so this text
  // cannot match that line as well.
  EXPECT_EQ(log.Count("gpu|Shader translation error: a warning"), 1u);
  EXPECT_EQ(translator.calls.back(), "Record valid=false");

  // Cleared by hand, since this test bypasses the Translate helper; the index used below counts
  // from the start of the second run.
  translator.calls.clear();
  EXPECT_TRUE(translator.TranslateAnalyzedShader(translation));
  EXPECT_TRUE(translation.is_valid());
  EXPECT_TRUE(translation.errors().empty());
  // With an empty shader the calls are Reset, Begin, PreScan and then Finish, which puts Finish at
  // index 3.
  EXPECT_EQ(translator.calls[3], "Finish errors=0") << "errors were moved out of the translator";
}

TEST(TranslatorDriver, OnlyNonFatalErrorsLeaveTheTranslationValid) {
  auto shader = Analyzed(ShaderType::Vertex, {});
  RecordingTranslator translator;
  translator.on_begin = [](RecordingTranslator& t) { t.Error("note", false); };
  Shader::Translation& translation = *shader->GetOrCreateTranslation(0);
  // The error is kept on the translation for the caller to read, but it changes neither the return
  // value nor the validity.
  EXPECT_TRUE(translator.TranslateAnalyzedShader(translation));
  EXPECT_EQ(translation.errors().size(), 1u);
}

TEST(TranslatorDriver, UnanalysedShaderIsRefused) {
  shader_test::LogCapture log;
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 0}));
  // MakeShader leaves out the analysis that the other tests get through Analyzed.
  auto shader = shader_test::MakeShader(ShaderType::Vertex, program.Words());
  RecordingTranslator translator;
  Shader::Translation& translation = *shader->GetOrCreateTranslation(0);
  EXPECT_FALSE(translator.TranslateAnalyzedShader(translation));
  // The refusal comes before Reset, so no callback runs and the translation stays as it was
  // created.
  EXPECT_TRUE(translator.calls.empty());
  EXPECT_FALSE(translation.is_translated());
  EXPECT_FALSE(translation.is_valid());
  EXPECT_TRUE(translation.translated_binary().empty());
  EXPECT_EQ(log.Count("gpu|AnalyzeUcode must be done on the shader before translation"), 1u);
}

TEST(TranslatorDriver, ResetForgetsTheLastFullVertexFetch) {
  Program full(1);
  full.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "f"}));
  full.Add(VertexFetch({.dest = 1, .src = 9, .constant = 30}));
  Program mini(1);
  mini.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "f"}));
  mini.Add(VertexFetch({.dest = 2, .mini = true}));
  auto first = Analyzed(ShaderType::Vertex, full.Words());
  auto second = Analyzed(ShaderType::Vertex, mini.Words());
  // One translator has to serve both shaders; a new one for the second would have nothing to
  // forget and the test would prove nothing.
  RecordingTranslator translator;
  Translate(translator, *first);
  const Calls calls = Translate(translator, *second);
  // Without the reset, the mini fetch would inherit r9 and the slot of constant 30 from the first
  // shader. With it, the source is r0 and slot 0.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "vfetch_mini r2 <- r0 slot 0"), calls.end());
}

TEST(TranslatorDriver, ClauseRunningPastTheMicrocodeIsFatal) {
  Program program(1);
  // The clause claims addresses 1 to 4, but only address 1 holds an instruction.
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 4, .sequence = "aaaa"}));
  program.Add(Alu({.vector_op = 0, .vector_dest = 1, .vector_mask = "x"}));
  auto shader = Analyzed(ShaderType::Vertex, program.Words());
  RecordingTranslator translator;
  Shader::Translation& translation = *shader->GetOrCreateTranslation(0);
  EXPECT_FALSE(translator.TranslateAnalyzedShader(translation));
  // One error for the whole clause, not one for each of the three absent instructions.
  ASSERT_EQ(translation.errors().size(), 1u);
  EXPECT_TRUE(translation.errors()[0].is_fatal);
  // The instruction that does exist is still delivered before the clause runs out.
  EXPECT_EQ(std::count(translator.calls.begin(), translator.calls.end(), "add cf0 eM=0x0"), 1);
}

TEST(TranslatorDriver, BaseOperationsDoNothing) {
  // A translator that overrides nothing still walks the shader and yields an empty module.
  class Plain : public ShaderTranslator {};
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  program.Add(Alu({.vector_op = 0, .vector_dest = 1, .vector_mask = "x"}));
  auto shader = Analyzed(ShaderType::Vertex, program.Words());
  Plain plain;
  // The base class has no modification bits of its own, so both defaults are 0 whatever the
  // arguments.
  EXPECT_EQ(plain.DefaultVertexModification(8, 1), 0u);
  EXPECT_EQ(plain.DefaultPixelModification(8), 0u);
  Shader::Translation& translation = *shader->GetOrCreateTranslation(3);
  EXPECT_TRUE(plain.TranslateAnalyzedShader(translation));
  // Validity depends on fatal errors and not on output, so an empty module still counts as a
  // success.
  EXPECT_TRUE(translation.translated_binary().empty());
}

TEST(TranslatorDriver, TranslatorsShareAnAnalysedShaderAcrossThreads) {
  // One translator per thread, one translation per modification, the same shader.
  Program program(2);
  // Four control-flow instructions fill two slots and the code starts at address 2. A loop, a
  // fetch and export data are included so that the threads read several kinds of analysis results
  // from the shared shader.
  program.AddCf(LoopStart(0, 2));
  program.AddCf(Exec({.address = 2, .count = 3, .sequence = "faa"}));
  program.AddCf(LoopEnd(0, 1));
  program.AddCf(Exec({.opcode = kExecEnd, .address = 5, .count = 1, .sequence = "a"}));
  program.Add(VertexFetch({.dest = 1, .constant = 2}));
  program.Add(Export(33));
  program.Add(Export(62));
  program.Add(Export(0));
  auto shader = Analyzed(ShaderType::Vertex, program.Words());
  constexpr int kThreads = 4;
  std::vector<Shader::Translation*> translations;
  // All translations are created here, before a thread starts, because creating one changes the
  // shader. Afterwards each thread writes only to its own translation.
  for (int t = 0; t < kThreads; ++t) translations.push_back(shader->GetOrCreateTranslation(t));
  std::vector<Calls> calls(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable is captured by value, since it changes while the threads start. Everything
    // else is captured by reference and lives until after the joins.
    threads.emplace_back([&, t] {
      RecordingTranslator translator;
      // Repeats make it likely that the threads really overlap. Clearing the calls each time
      // leaves those of the last run.
      for (int run = 0; run < 50; ++run) {
        translator.calls.clear();
        translator.TranslateAnalyzedShader(*translations[t]);
      }
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
      calls[t] = translator.calls;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The recorded lines do not mention the modification, so all four walks must be identical.
  // Reading them is possible only after every thread has been joined.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(calls[t], calls[0]);
  for (Shader::Translation* translation : translations) EXPECT_TRUE(translation->is_valid());
}

}  // namespace
}  // namespace rex::graphics
